/*
** Counterparty rows on the grid: dealt by the General at step 12 before
** the positions (to the Captain of their positions, or down the chain of
** active Captains), kept by each Captain in one row buffer with a rows
** container, and found by id through a per-cube hash. The step dispatch,
** the pricing set-up and the counterparty scoring call these.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcontainer.h"
#include "grid/node/ostrel.h"
#include "qov/dorvex.h"

struct PricingProgram;

/* One counterparty of the hash: its key, row and per-thread score slots. */
struct CptyHashEntry {
    char*    key;               /* its own copy of the key bytes, not terminated */
    CptyHashEntry* next;        /* next entry of the bucket */
    int32_t  row;               /* row index in its cube's rows */
    int16_t  cube;              /* cube index */
    int16_t  keyLength;         /* bytes of the key */
    int32_t  scoreIndex;        /* the row index until scoring gives it another */
    void**   scoreSlots;        /* T per-thread score slots */
    void**   fileSlots;         /* T per-thread score-file positions, or null */
};

/*
** The counterparty scoring of one pricing thread: its score blocks (a
** table in memory, a score file, or one inline block), the position's
** counterparty and what its method runs are bound to.
*/
struct CptyThreadScore {
    uint8_t* table;             /* scoring mode 1: Q blocks of (S*H + 1) records of W bytes */
    uint8_t* inlineBlock;       /* mode 0: W*(S*H*max(K,1) + 1) bytes, state-major, the base record last */
    uint8_t* missing;           /* W bytes of missing values */
    uint8_t* blockBuf;          /* mode 2: the block being scored or read back */
    QovIoeFile* file;           /* mode 2: "score_<n>.utl" */
    int64_t  fileEnd;           /* its bytes written */
    int64_t  blockBytes;        /* (S*H + 1)*W */
    CptyHashEntry* current;     /* the position's counterparty, null when none is known */
    int32_t  lastRow;           /* mode 0: the row of the counterparty scored inline last, -1 none */
    int32_t  scored;            /* counterparties scored: the next block index */
    int64_t  scoreMs;           /* clock time spent scoring */
    int32_t  warnings;          /* look-up and method warnings so far (50 are reported) */
    int32_t  mctype;            /* the scoring method averages over samples (non-zero) */
    MethodSpec* method;         /* the current scoring method, null none */
    char     methodName[33];    /* the name the method store looked for */
    DvxText* strings;           /* the character descriptors over the bound row */
    const uint8_t* row;         /* the bound counterparty row */
    uint8_t* records;           /* the bound state records (block, inline block or the missing record) */
    uint8_t* base;              /* the bound base record */
    int32_t  layout;            /* 0 one record for every state, 1 block (horizon-major), 2 inline (state-major) */
    int32_t  samples;           /* inline layout: max(K, 1) */
    int32_t  started;           /* 1 after the thread's first scored position */
    int32_t  stateCount;        /* S of the thread when it started */
    QovStatus writeStatus;      /* mode 2: the first failed block write */
    /* stress runs: the base record and one block per added scenario (steps x max(K,1) records, sample-major) */
    uint8_t*  stressBase;       /* W bytes */
    uint8_t** stressBlocks;     /* per added scenario in list order, null before its first use */
    int32_t*  stressRoom;       /* samples each block has room for */
    int32_t*  stressDone;       /* samples each scenario was scored with for the current counterparty, 0 not scored */
    int32_t   stressScenarios;  /* entries of the three arrays */
    int32_t   stressSamples;    /* the sample count of the last stress scoring (0 without states) */
    int32_t   stressHeld;       /* 1: current is the counterparty the stress records hold */
};

/* The counterparty data of a node (NodeState::cpty). */
struct CptyStore {
    int32_t  idOffset;          /* COUNTERPARTYID or CPTYID: byte offset in a row, -1 none */
    int32_t  idWidth;           /* its bytes */
    int32_t  typeOffset;        /* COUNTERPARTYTYPE or CPTYTYPE, -1 none */
    int32_t  typeWidth;
    int32_t  byCounterparty;    /* step 12: rows go to the Captain of their positions (1) or down the chain (0) */
    int32_t  rowSize;           /* Z: numeric widths, character widths rounded up to 8 */
    uint8_t* missingRow;        /* Z bytes: blanks, missing values in the numeric fields */
    uint8_t* currentRow;        /* Z bytes: the row of the position being set up */
    uint8_t* rows;              /* Captain: the received rows, capacity rows of rowLength bytes */
    int32_t  capacity;          /* rows the buffer holds (the options' counterparty count Q) */
    int32_t  rowCount;          /* rows received */
    int32_t  rowLength;         /* L, the bytes of every row */
    RowsContainer* container;   /* kind 2 over the rows */
    RowIter** iterators;        /* one per pricing thread */
    CptyHashEntry*** buckets;   /* per cube its bucket table, null before its first insertion */
    int32_t* bucketCounts;      /* per cube its bucket count */
    int32_t  cubes;             /* bucket tables */
    QovStatus status;           /* step 12: the exchange's status, taken to the positions' first sync */
    /* the counterparty variables (ProcessCptyVars), in row order */
    NameInfo* vars;
    int32_t  varCount;
    /* their character layout (CalculateCptyBuffSizes): numerics 8 bytes, each character variable rounded up to 8 */
    int32_t  charCount;         /* character variables; -1 before the layout is made */
    int32_t* charOffsets;       /* each one's offset in the layout */
    int32_t* charWidths;        /* and width */
    int32_t  charLayoutSize;    /* bytes of the layout */
    DvxText* missingStrings;    /* one descriptor per character variable over the missing row */
    /* the score variables ("CptyOutVars"): width attr[0] and offset attr[1] in a score record of scoreWidth bytes */
    NameInfo* scoreVars;
    int32_t  scoreCount;
    int32_t  scoreWidth;        /* W */
    /* the counterparty rows of each loaded cube (queries and stress runs), per cube or null */
    RowsContainer** cubeRows;
    int32_t  cubeRowsCount;     /* entries of cubeRows */
    int32_t  largestCubeRows;   /* the most rows a loaded cube holds */
    RowIter*** cubeIterators;   /* per cube one row iterator per pricing thread over cubeRows, or null */
    /* scoring on the pricing threads */
    CptyThreadScore* scoring;   /* one per pricing thread, null before the rows are kept */
    int32_t  scoringThreads;
    int32_t  posIdOffset;       /* COUNTERPARTYID or CPTYID among the position variables, -1 none */
    int32_t  posIdWidth;
    int32_t  instIdOffset;      /* INSTID among the position variables, -1 none */
    int32_t  instIdWidth;
};

/* The node's store, made zero-filled (offsets -1) on first use; null without memory. */
CptyStore* cptyStoreOf(NodeState* ns);

/*
** The counterparty fields of the variable descriptions (name, kind byte:
** non-zero numeric, attr[0] width, attr[1] offset): the id and type
** fields, Z, and on a Captain the current and missing rows (0x803FC002
** without memory).
*/
QovStatus ProcessCptyVars(NodeState* ns, const NameInfo* vars, int32_t count);

/*
** Step 12 on the General, with Q counterparties: the rows' type map, the
** dealing rule broadcast, then every client row to the Captain that holds
** its positions (int32 L and L bytes; int32 0 to every active Captain at
** the end) or to the first active Captain of the chain (its acknowledgement
** awaited before each later row). A row of another length than the first
** or than its type map, or one beyond Q, is read and dropped; the rows then
** end for the Captains and the failure (0x803FC009) is kept in the store
** for the positions' first sync. Out of memory the rows are still read.
*/
QovStatus GeneralSendReceiveCptys(GeneralNode* g);

/*
** Step 12 on a Captain: the rows from the General, or down the chain (each
** passed on, but by the last active Captain, and acknowledged with one
** byte), kept and entered into the hash of cube 0, then the rows container
** and one row iterator per pricing thread. A row that does not fit is
** drained and fails the exchange; the status is kept in the store.
*/
QovStatus ReceiveCptysOnCapt(CaptainNode* c);

/*
** Enter row (index rowIndex) into the bucket table of cube, made for
** expected entries at its first insertion. A key already entered for the
** same cube keeps its first row (warning 10) unless it is blank. With
** withFileSlots the entry also gets the per-thread score-file slots.
** -1 without an id field; 0x803FC002 without memory.
*/
QovStatus AddCptyToHash(CaptainNode* c, const uint8_t* row, int32_t rowIndex, int32_t cube, int32_t expected,
                        int32_t withFileSlots);
/* The entry of key (length bytes, blanks at its end ignored) in cube's table, or null. */
CptyHashEntry* FindCpty(CaptainNode* c, int32_t cube, const char* key, int32_t length);
/* Free every entry, key and bucket table. */
void ReleaseCptyHash(CaptainNode* c);
/*
** Build the hash again from the counterparty rows of every loaded cube
** (cubeRows; cube 0 falls back on the rows received at step 12): row j of
** cube i enters cube i's table. The first failure is returned.
*/
QovStatus LoadCptyHash(CaptainNode* c);
/*
** The score variables of the counterparties (width attr[0], offset
** attr[1] in the score record); W is the sum of their widths. A
** variable without width or not inside the record is refused
** (0x803FC009).
*/
QovStatus SetCptyScoreVars(NodeState* ns, const NameInfo* vars, int32_t count);
/*
** The character layout of the counterparty variables, made once: every
** numeric takes 8 bytes, a character variable starts at the running
** offset, which is then rounded up to 8. 0x803FC009 without memory.
*/
QovStatus CalculateCptyBuffSizes(NodeState* ns);
/*
** Declare the counterparty vectors of program p: "CounterpartyData" (the
** numerics at 8-byte steps over the row), "CounterpartyDataStrings" (one
** 56-byte descriptor per character variable; the id as "_CPTYID_CPTY_",
** with "CptyId" and "CounterpartyId" as long as the longer id field) and
** "CptyOutVars" (the score variables in a record of W bytes).
*/
QovStatus GenerateCptyVarsAndUPDV(CaptainNode* c, PricingProgram* p);
/*
** Step 12 of a DISTRIBUTE run on a Captain: the rows arrive as for
** ReceiveCptysOnCapt but no hash is made (LoadCptyHash does later). On
** an all-states run fed down the chain a scoring mode other than 0
** becomes 2. Every Captain, active or not, makes its rows container.
*/
QovStatus SetupStressReceiveCptysOnCapt(CaptainNode* c);

/*
** The counterparty rows a loaded cube stored (its CPTYS block) in a rows
** container of the cube with one row iterator per pricing thread; *rows
** the rows loaded. A cube without a cube file has none; a cube loaded
** before keeps its container. Its levels slice's earlier blocks must be
** loaded (LoadCptyMitData does so).
*/
QovStatus LoadCubeCptyRows(CaptainNode* c, int32_t cube, int32_t* rows);

/*
** Counterparty input methods (thread task kind 26 on the Captain's kept
** rows): the thread's character descriptors of a counterparty row (null
** without character variables or memory), and the thread's counterparty
** words pointed at row and those descriptors.
*/
struct ThreadCtx;
DvxText* setupCptyXStrings(ThreadCtx* t);
void SetCptyPDVAddrsForInput(ThreadCtx* t, DvxText* strings, uint8_t* row);

/* ====================================================== Scoring */

struct ThreadCtx;

/*
** The scoring state of the pricing threads and the places of the
** position's counterparty id and instrument id, made on the node thread
** once the rows are kept. 0x803FC002 without memory.
*/
QovStatus CptyPrepareScoring(NodeState* ns);
/*
** Score the position's counterparty on thread t and bind it: its row, its
** character descriptors and its score records, for the thread's states and
** horizons and the base case. Scoring mode 1 keeps every counterparty's
** block in memory, mode 2 in the thread's score file (each scored once
** per thread), mode 0 only the previous position's (samples: the inner
** samples of the pricing method). Look-up and method warnings go to the
** thread's journal (50, then message 196). 0x803FC002 without memory,
** 0x803FC009 for a score file that cannot be opened or read.
*/
QovStatus ScoreCptyForPos(ThreadCtx* t, int32_t samples);
/* The mode-0 runs: the base case always, the states and samples only for a new counterparty. */
QovStatus ScoreCptyOnThreadInline(ThreadCtx* t, const uint8_t* row, int32_t samples, int32_t sameCounterparty);
/* The score record bound for state s, sample j and horizon h of the thread (s < 0: the base record); null none. */
uint8_t* CptyScoreRecord(ThreadCtx* t, int32_t s, int32_t j, int32_t h);
/* Point the thread's counterparty words at the record of state s, sample j and horizon h (s < 0: the base case). */
void SetCptyPDVAddrsForMS(ThreadCtx* t, int32_t s, int32_t j, int32_t h);
/* The same for the inline block of the previous-position mode only; nothing in the other modes. */
void SetCptyPDVAddrsForInline(ThreadCtx* t, int32_t s, int32_t j, int32_t h);
/* The thread's record of missing scores (made by its first scoring), or null. */
const uint8_t* getScoringMissingBuf(ThreadCtx* t);
/*
** Stress runs. ScoreStressPosition scores the position's counterparty on
** thread t under the base case and, when the node has added scenarios,
** under every active one (samples: the inner samples of the pricing
** method): a counterparty met again on the next position keeps its
** records, and a scenario already scored with the same sample count is
** not run again. Warnings as for ScoreCptyForPos; 0x803FC002 without
** memory; a failed method run returns its status.
*/
QovStatus ScoreStressPosition(ThreadCtx* t, int32_t samples);
/*
** Point the thread's counterparty words at the stress records: row and
** descriptors, and the record of step k, sample j of scenario s, or the
** base record when s is null.
*/
void SetCptyPDVAddrsForStress(ThreadCtx* t, const struct CpnScenario* s, int32_t k, int32_t j);
/* The stress record of step k, sample j of scenario s (null: the base record), or null when there is none. */
uint8_t* CptyStressRecord(ThreadCtx* t, const struct CpnScenario* s, int32_t k, int32_t j);
/*
** Stress set-up of a position (the input methods of stress data): its
** counterparty's row copied into the current-counterparty row, the
** descriptors pointed at it (or at the missing-counterparty row), and
** both bound.
*/
QovStatus SetCptyPDVAddrsForSetupStress(ThreadCtx* t);
/*
** A sensitivity state of a stress position: the current counterparty's
** method run once with the bound state and the state record r into the
** base record (missing values without a method); the next position is
** scored afresh. A failed run returns its status.
*/
QovStatus ScoreStressSens(ThreadCtx* t, struct SimTimeRecord* r);
/*
** Step 12 after the pricing pass: the scoring time note (249, or 250 on
** an all-states run) unless GENERIC is set or the mode is 0, then
** FreeScoring. A failed score-file write fails the pass here
** (0x803FC009), else ALLSCORE would lack rows silently.
*/
QovStatus ScoreCptysOnCaptComplete(CaptainNode* c);
/* Per thread: the inline block and missing record (mode 0) and the current entry, method and counters. */
void FreeScoring(CaptainNode* c);
/* The node clean-up: the score files, the hash and the rows container go. */
void ReleaseCptyStore(CaptainNode* c);
/* Close and remove the score files and forget the score tables (the compute object's release). */
void ReleaseCptyScores(NodeState* ns);
/*
** The counterparties thread 0 scored, in score order, with every
** thread's blocks, for ALLSCORE: a rows container of kind 2 and one row
** iterator per thread. *count 0 and no container when none was scored
** (always in mode 0). 0x84BFFAA6 without memory.
*/
QovStatus CreateCptyContainerWithScores(CaptainNode* c, int32_t* count, RowsContainer** out, RowIter*** iterators);
/* map[score index] = row index for every entry of table that thread 0 scored; null (count 0) when none is. */
QovStatus GenerateScoreIdxToCptyBufMap(NodeState* ns, CptyHashEntry** table, int32_t buckets, int32_t n, int32_t** map,
                                       int32_t* count);
