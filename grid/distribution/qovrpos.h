/*
** Position dealing on the General: which Captain receives each position
** row of step 12. The position stream of the General and the receive loop
** of the Captains call these rules; the tests drive them directly. The
** header also serves the rest of the module: the General's stream
** (qovrpos_general.cpp), the Captains' receive (qovrpos_receive.cpp), the
** pricing pass (qovrpos_pass.cpp, qovrpos_values.cpp), the kept positions
** (qovrpos_keep.cpp) and the deltas (qovrpos_deltas.cpp).
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrskcap.h"

/*
** The group-by field of the position rows from position variable index
** of step 5 (its offset and length; numeric unless it is a character or
** array variable); index -1, or one outside the list, leaves none.
*/
void posSetGroupBy(NodeState* ns, int32_t index);

/* Cursor of block dealing over the slots of the active Captains (zeroed per use). */
struct PosDealCursor {
    int32_t started;            /* 1 once the first row has placed the cursor */
    int32_t first;              /* reserved by the stream for its own marks */
    int32_t last;               /* reserved by the stream for its own marks */
    int32_t current;            /* slot of the row just dealt */
    int32_t low;                /* lowest slot of the dealing range */
    int32_t high;               /* highest slot of the dealing range */
};

/* Counters of the group-by rule for rows whose key is missing. */
struct PosGroupCounters {
    int32_t slot;               /* slot counter (a negative value counts as 0) */
    int32_t thread;             /* thread counter, wraps at the threads per node */
    int32_t lastThread;         /* thread index of the last row, -1 when none */
};

/* Block parameters of a position stream. */
struct PosBlockParams {
    int32_t P;                  /* rows dealt in full rounds of S rows per slot */
    int32_t lastRow;            /* last row dealt in remainder blocks (L') */
    int32_t Q;                  /* block size of the remainder */
};

/*
** Check the dealing settings of the run against the active Captains: the
** slot range (first, last; -1 not given) within 0..V-1 with first <= last.
** QOV_S_BADARG with a message on the node's
** journal when they do not fit.
*/
QovStatus posCheckDealing(NodeState* ns);

/*
** Block parameters for total rows: only by position with a block size above
** 1; otherwise all three are 0. V' is the slot range when both ends are
** given, else the active Captain count.
*/
PosBlockParams posBlockParams(const NodeState* ns, int32_t total);

/*
** Captain rank of a row from its group-by variable (field at offset, length
** bytes), or -1 when no group-by field is defined (offset < 0). Missing or
** blank keys go round the slots, and round the threads once per lap, by the
** counters; a present key is hashed onto the slots (and threads with
** group-by-thread). *threadOut, when given, gets the thread index or -1.
*/
int32_t GenGetGroupbyNode(GeneralNode* g, const uint8_t* row, int32_t offset, int32_t length,
                          PosGroupCounters* counters, int32_t* threadOut);

/*
** Captain rank of row number k (1-based) by the dealing rule: the group-by
** variable when one is defined, else block dealing over the slots with the
** cursor. P, lastRow and Q are the stream's block parameters.
*/
int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut);

/* ================================================ The position-id index of the General */

/* One position id dealt: its Captain and its ordinal there. */
struct PosIdEntry {
    uint8_t*    key;            /* own copy of the id without trailing blanks, not terminated */
    PosIdEntry* next;           /* next entry of the chain */
    int32_t     ordinal;        /* 0-based number of the position on its Captain */
    int32_t     captain;        /* rank of that Captain */
    int16_t     length;         /* bytes of the key */
};

/* The chained hash of the ids dealt in step 12, and the rows dealt to each Captain. */
struct PosIdIndex {
    PosIdEntry** buckets;
    uint32_t     bucketCount;
    int32_t      entries;
    int32_t*     counters;      /* per Captain rank: rows dealt to it */
    int32_t      failed;        /* an entry could not be made: the step fails after the stream */
};

/*
** The places of "INSTID" and, with the netting switch of the options,
** "NETTINGSETID" among the position variables, when the run has
** mitigation rows or loads values; none otherwise (length 0).
*/
void posFindIdFields(NodeState* ns);

/*
** Deal the row whose id is the len bytes at id to *dest: a repeated id
** goes to the Captain of its latest entry instead (*dest becomes that
** rank); the Captain's row counter numbers the new entry, put first in
** its chain. The index is made at the first id, sized for the announced
** total (or the second count, or 2000), and grows as it fills.
** 0 or 0x803FC002.
*/
QovStatus posIndexAdd(GeneralNode* g, const uint8_t* id, int32_t len, int32_t* dest);
/* The latest entry of an id (trailing blanks ignored), null when it was not dealt. */
const PosIdEntry* posIndexFind(const PosIdIndex* x, const uint8_t* id, int32_t len);

/*
** The General's mitigation rows after the position stream: per row the
** exposure's and the collateral's ordinals on the Captain that holds the
** exposure (-1 when not dealt), its bucket number and the row bytes, to
** that Captain (by position) or to the first active Captain (down the
** chain); then {-2, -2, -2} to every active Captain or to the first.
** Missing exposures and collaterals are journalled. The terminator is
** sent whatever happens; 0 or 0x803FC002.
*/
QovStatus GeneralSendMitigations(GeneralNode* g);

/* ===================================================== The position stream */

/* Sent length of a row of L bytes: the row, its row number, its section byte and padding to 8. */
inline int64_t posSentLength(int64_t L) { return (L + 4 + 8) / 8 * 8; }

/*
** 1 when a row of L bytes fits the client's type map of its section (null:
** raw): a whole number of elements of a scalar map or of records of a
** record map (natural alignment, rounded to the widest member), at least
** the fields of a plain sequence; a map of an unknown kind fits nothing.
*/
int32_t posMapFits(const uint32_t* map, int64_t L);

/*
** 1 when an owner word follows every position row: positions distributed
** and kept with a group-by variable, or the cube stored by position. The
** General sends and the Captains read under this one predicate.
*/
int32_t posOwnerSent(const NodeState* ns);

/*
** General's side of step 12: the opening sync, the row layout and buffer
** size, the rows of both sections dealt to the Captains (by position) or
** to the first of the chain (by state, each acknowledged), journal points,
** the end word, the vote, the closing sync and the last sync. A row that
** does not fit the announced buffer is drained and fails the step at the
** vote; a failed vote writes 8807 to the client. T becomes the number of
** rows received.
*/
QovStatus GeneralPositions(GeneralNode* g);

/*
** Captain's receive loop of step 12 after the opening sync and the buffer
** size: rows from the General (by position) or from the previous active
** Captain (by state, passed on to the next and acknowledged), journal
** points, until the end word. Every row is priced on the pricing threads
** as it arrives; with cube output the rows this Captain keeps (by
** position all, down the chain its owner's or the keeping Captain's, which
** turns every S rows) go to the POSITIONS block, with group-by-thread
** through one "pos_%d.utl" file per thread. After a failure the rows still
** move on but are not handled. *count gets the rows received, *kept the
** rows stored. 0 at once on an inactive Captain; else the first failure,
** or QOV_S_BADARG when the General ended the stream on a failure.
*/
QovStatus ReceiveNormalPositions(CaptainNode* c, int32_t size, int32_t* count, CubeFileContext* cube, LevKey* keys,
                                 int32_t* kept);

/* Key capacity of the pricing pass and the new estimate of positions per node. */
struct PosKeyCapacity {
    int32_t capacity;           /* level keys to allocate */
    int32_t estimate;           /* H after the run */
};
/*
** For n expected positions (unknown: the count was negative at set-up)
** over V active Captains with block size S and estimate H: n = 0 none;
** unknown H or 2000; down the chain n; by position S((n/S+1)/V+1) with
** H = S when there are no mitigation rows and S > 0, else n/V+2 with H the
** same, 1.1 times with a group-by field; by position on host system 1006
** both a third of that, plus 1.
*/
PosKeyCapacity posKeyCapacity(int32_t n, int32_t unknown, int32_t byPosition, int32_t mitCount, int32_t S, int32_t V,
                              int32_t H, int32_t groupField, int32_t hostCode);

/*
** The Captain's side of step 12 in a pricing run: set-up of the compute
** object and the level keys, the opening sync, the buffer size, the
** receive (priced as it arrives), the vote, the base-case count, the term
** task and the two closing syncs. Every Captain, active or not, takes
** part in each sync; 0x84BFF90E when the Captains leave at a failed one.
*/
QovStatus PricePositions(CaptainNode* c);
/*
** Step 12's schedule of a cube stored by positions from prices by state:
** every Captain, active or not, takes part in making the pairing schedule
** and mesh of the active Captains (calcMeshCommPairs), and the Captains
** agree on the outcome. Nothing (no rounds, list or mesh) without work
** files, priced by position, in one process or below two active
** Captains. A Captain list naming a rank beyond the active ones gives
** message 790 and 0x84BFFB16; a Captain that did not fail takes the
** peers' failure (0x84BFFB14). The caller frees the list and the mesh.
*/
QovStatus storeByPosSchedule(CaptainNode* c, int32_t* rounds, int32_t** partners, QovGridHandle* mesh);
/*
** The Captain's side of step 12 in a DISTRIBUTE run, which keeps a
** portfolio with the cube for later runs: the set-up of an active Captain
** (compute object, class-variable levels, level keys, work files with the
** POSITIONS slice started) and the scenario cash-flow position lookup, the
** opening sync, the buffer size, the rows from the General (each entered
** in the lookup, run through the input methods for positions and kept as
** they left them), the vote over all nodes, then the position details for
** the writer and the LEVELS slice. The POSITIONS slice is written after
** the scenario cash-flow data step. 0, or 0x84BFF90E when the nodes leave
** at a failed sync or vote.
*/
QovStatus SetupStressReceivePositions(CaptainNode* c);
/* Free the base cells a kept portfolio made and their look-up (pool: the node's); nothing without any. */
void ReleaseKeptCells(struct CaptainCompute* p, QOVPool* pool);
/*
** The value rows of a LOAD_VALUES pass on a Captain: the value buffer
** size and leading length from the General's broadcast, the buffer agreed
** at an all-node sync, then each row (down the chain by state: passed on
** and acknowledged) keyed and loaded into the price rows by a kind-19
** task. A failed row stops the work, not the receiving; *count gets the
** rows loaded. TWVS1_CONTROLLED_STOP when the nodes left at the buffer's sync.
*/
QovStatus captainValueRows(CaptainNode* c, int32_t* count);
/*
** The mitigation rows of a pricing pass on an active Captain with its n
** positions priced: each row from its source (the General by position,
** else the previous active Captain), passed on down the chain, kept in
** the row buffer (every row with distributed positions or netting sets)
** and, when it names an exposure and a collateral this Captain priced
** and its mitigant type has a mitigation method, mitigated on the pricing
** threads (task kind 11). Rows are received to the terminator whatever
** fails; *counted gets the rows counted. 0, or the first failure
** (0x803FC009 for a failed task).
*/
QovStatus captainMitigations(CaptainNode* c, int32_t n, int32_t* counted);

/* One position of the id table of a LOAD_VALUES run with kept positions. */
struct PosIdEntryLV {
    char*          key;         /* the id, blank-stripped (a blank id: one blank) */
    PosIdEntryLV*  next;        /* the bucket's chain */
    int32_t        ordinal;     /* the position's number among the rows the Captain received, from 0 */
    int32_t        captain;     /* -1: the Captain's own table */
    int32_t        number;      /* the row number the General gave the position */
    int16_t        length;
};
/*
** The zero-filled buckets of a position-id table sized for expected
** positions (fallback when expected is below 1); *buckets gets their
** count. Null without memory.
*/
PosIdEntryLV** createPosTableLV(CaptainNode* c, int32_t expected, int32_t fallback, int32_t* buckets);
/*
** Enter the id of length n (blanks stripped at the end; a blank id keeps
** length 1) with its ordinal and row number unless it is there already.
** 0, or QOV_S_NOMEM.
*/
QovStatus posTableInsertLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets, const char* id, int32_t n,
                           int32_t ordinal, int32_t number);
/*
** The entry of the position whose id equals the value row's name field
** (blanks stripped, a blank name finds nothing), or null.
*/
const PosIdEntryLV* findPosEntryLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row,
                                   int32_t length);
/* Its ordinal, -1 when absent. */
int32_t findPosNumLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row, int32_t length);
/* Give back the table's entries and buckets. */
void releasePosTableLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets);


/* ================================================= Step 13: file names and FX spots */

/*
** With a work path: each Captain sends its file record (host name, the
** nine work-file names, their sizes and write errors, its level keys, the
** cube texts) to the General, which writes every Captain's record to the
** client in rank order and then its own. Nothing without a work path.
*/
QovStatus CaptainSendFileNames(CaptainNode* c);
QovStatus GeneralSendFileNames(GeneralNode* g);
/*
** The file record of a cube this Captain wrote outside its run's work
** files: the host, the names and sizes of the open files of the table
** (OSTREL_WORK_KINDS entries; null sends a record naming none) and the
** level-key count, in the order of CaptainSendFileNames.
*/
QovStatus CaptainSendFileTable(CaptainNode* c, QovIoeFile** files, int32_t levelKeys);
/* The General's relay of those records: each Captain's in rank order, then its own naming no file. */
QovStatus GeneralRelayFileTables(GeneralNode* g);
/*
** With a work path: the FX spot rates of the pricing to the client, from
** every Captain by position (merged, the first rate of a code kept) or
** from the last active Captain down the chain: n, the client's answer,
** the 3n code bytes and the n rates.
*/
QovStatus CaptainSendFxSpots(CaptainNode* c);
QovStatus GeneralSendFxSpots(GeneralNode* g);
/*
** Step 39: the client's FX spot sets (their count first with run flags
** 0x80) broadcast to every Captain, which keeps set i in lookup i of its
** method runtime. Per set with rates the General answers the client 0
** (or 0x803FC002 when it cannot hold them, which ends the step on every
** node) before the codes and rates come; a Captain that cannot hold them
** fails the all-node vote, every Captain leaves the step, and the General
** tells the client in place of the next answer and stops (0x84BFF90E).
** A Captain without the method extension takes the sets and keeps none.
*/
QovStatus GeneralReceiveFxSpots(GeneralNode* g);
QovStatus CaptainReceiveFxSpots(CaptainNode* c);

/* ================================================= Deltas from prices */

/* One pricing thread's price rows as the delta transform sees them. */
struct DeltaThreadRows {
    int32_t first;              /* first state of the thread's block (1-based; state 0 is the base) */
    int32_t count;              /* states of the block */
    int32_t rowLength;          /* doubles of one row: G x count x w state values, then the trailing values */
    double* rows;               /* n rows back to back */
};

/* What the transform needs of the state-generation method and the program. */
struct DeltaSpec {
    int32_t        method;      /* state-generation method; only 10 (delta-normal) is transformed */
    int32_t        factors;     /* F: risk factors, states 2q+1 and 2q+2 up and down of factor q */
    int32_t        stateTotal;  /* states of the method */
    int32_t        values;      /* w: values per state and horizon */
    const double*  bumps;       /* F bump sizes */
    const uint8_t* kinds;       /* w value kinds, null when none is of kind 3 */
    const double*  reference;   /* n x F reference values of kind-3 values, the same at every horizon */
    int32_t        horizons;    /* G: horizons of a row (below 1: one); the state values go horizon by horizon */
};

/*
** Turn the up and down states of every risk factor into one delta per
** factor and horizon, in place: target (up - down) x 0.5 / bump (the
** missing value when either is missing or |bump| is below 2^-53 and a
** bit), a kind-3 value its reference unless that is the missing value
** marked 0xE9 in its sixth byte. A row holds its state values horizon by
** horizon (value y of state s at horizon h at (h x count + s) x w + y),
** then its trailing values. The threads' blocks become states 1..J (J =
** states / 2), shared as the states were, and their rows shrink to G x
** new count x w values with the trailing values moved up behind them.
** Each position is worked out whole before its new rows are stored, so
** no value is overwritten before it is read. 0 without a delta-normal
** method, factors or positions; 0x803FC009 with message 6 when bumps or
** references are missing, a row is shorter than its states, or no thread
** holds a state; 0x803FC002 when the working rows cannot be had.
*/
QovStatus deltasFromPriceRows(DeltaThreadRows* threads, int32_t T, int32_t n, const DeltaSpec& spec, QOVJournal* j);

/*
** The pricing pass's deltas of a cube for its n positions, in place on the
** compute object's price rows over the first cube's shift sizes, for every
** horizon of the run. Each thread's rows may be in one buffer, in a list of
** blocks or in its price utility file (read back and written again, record
** j at j x the new row length); the threads need not keep them alike. The
** threads' blocks become states 1..J with their new row lengths, and the
** compute object's and the node's state counts become J. Every thread's
** storage is checked before a row moves: 0x803FC009 with message 6 for
** missing shift sizes or row storage; 0x803FC009 when a utility file
** cannot be read or written; 0x803FC002 without working rows.
*/
QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n);

/*
** The rows container through which the Captain's prices are read, T thread
** parts: a cube that keeps base cells gives its cells in creation order
** (each cell's row every thread's states side by side, then the base
** case), with buildIndex an index of them for seeks; otherwise one price
** row per position and thread, wherever each thread's price store keeps
** its rows (its utility file, its one row buffer or its chain of blocks).
** A null out gives 0 at once; after a failure *out holds what was made
** (or null) and the status is the failing call's.
*/
QovStatus createPricesRowsContainer(CaptainNode* c, RowsContainer** out, int32_t buildIndex);

/* Where one thread's new rows go when the transform does not work in place. */
struct DeltaOutLayout {
    int64_t rowOffset;          /* doubles of one new row of the threads before it */
    int32_t rowLength;          /* doubles of one of its new rows */
};

/*
** The transform from separate rows (a reader of stored prices): in[i]
** holds thread i's n rows as the threads' blocks and row lengths of cube
** describe them, reference the n x F values of kind-3 values (null when
** none is of kind 3); out[i] gets n new rows, allocated here from the
** thread's pool (the caller gives them back), and layout[i] their place
** and length. The threads' blocks and the node's state counts become J's
** only when this is the method's last cube (the node's last cube, or the
** next one of another method or factor count). 0 without a delta-normal
** method, factors or positions; 0x803FC009 with message 6 for missing
** inputs; 0x803FC002 without memory; out is all null after a failure.
*/
QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n, const double* reference, DeltaOutLayout* layout,
                                  const double* const* in, double** out);
/* The same for a compute object whose node state it keeps (the cube loader's). */
QovStatus computeDeltasFromPrices(QovrskPrivate* q, int32_t cube, int32_t n, const double* reference,
                                  DeltaOutLayout* layout, const double* const* in, double** out);
