/*
** The Captains' exchange of by-state prices into by-position rows: a
** round-robin pairing schedule over the Captains with a communicator of
** their own (the mesh), and a block-wise exchange between the pairs that
** gives each Captain every state of the positions it owns, written into
** its PRICES slice as one Captain pricing every state writes it. The
** Captain's pricing pass calls it when the cube is stored by positions
** and the Captains priced by state; the hierarchical roll-up takes the
** schedule alone.
*/
#pragma once

#include <cstdint>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/node/ostrel.h"
#include "qov/grid.h"

/* ===================================================== Statuses */

/* Phases of the exchange: the one left after a failure names the operation that failed. */
inline constexpr QovStatus TWVS1_XCHG_ST_RX_NONE     = 0x84BFFB0Bu;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_STARTED  = 0x84BFFB0Cu;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_SENDBUF  = 0x84BFFB0Du;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_CUBEBUF  = 0x84BFFB0Eu;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_BCBUF    = 0x84BFFB0Fu;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_RCVROWS  = 0x84BFFB10u;
inline constexpr QovStatus TWVS1_XCHG_ST_RX_SENDROWS = 0x84BFFB11u;
/* Failures. */
inline constexpr QovStatus TWVS1_XCHG_ERR_XCHG       = 0x84BFFB12u;
inline constexpr QovStatus TWVS1_XCHG_ERR_MESHCOMM   = 0x84BFFB13u;
inline constexpr QovStatus TWVS1_XCHG_ERR_FROMPEER   = 0x84BFFB14u;
inline constexpr QovStatus TWVS1_XCHG_ERR_SETUPMESH  = 0x84BFFB15u;
inline constexpr QovStatus TWVS1_XCHG_ERR_NODE_OOB   = 0x84BFFB16u;

/* Rows of one block of the exchange, at most. */
inline constexpr int32_t XCHG_MAX_BLOCK_ROWS = 1000;

/* ================================================ The pairing schedule */

/*
** Rounds of the schedule of n Captains: n when n is odd, n - 1 when it is
** even, 0 below two.
*/
int32_t meshRoundCount(int32_t n);
/*
** The partner of list position c in each round of the schedule of n
** (partners[r], -1 when c is idle in round r): every pair i < k meets in
** round (i + k - 1) mod R, except that with n even the pair (i, n - 1)
** meets in round (2i - 1) mod R.
*/
void      meshPartners(int32_t n, int32_t c, int32_t* partners);

/*
** The schedule of this Captain among the n Captains listed in ranks (ranks
** of the parent communicator): its rounds, its partner list (n int32 from
** pool, -1 where idle; the caller frees it) and the mesh, a communicator
** of the listed Captains in list order (the caller releases it with
** meshReleaseComm). Below two Captains, or with an output missing: 0
** rounds, no list, no mesh, 0. A list entry of n or more (some Captain is
** not active): TWVS1_XCHG_ERR_NODE_OOB before any collective call. Every
** Captain of the parent calls it (the mesh is made collectively); a
** Captain whose member flag is 0 gets the mesh, no rounds and no list.
** No mesh: TWVS1_XCHG_ERR_MESHCOMM; no memory: 0x803FC002 (the mesh is
** released).
*/
QovStatus calcMeshCommPairs(QOVPool* pool, QovGridHandle parent, int32_t n, const int32_t* ranks, int32_t member,
                            int32_t own, int32_t* rounds, int32_t** partners, QovGridHandle* mesh);
/* Releases a mesh calcMeshCommPairs made and clears it; none is ignored. */
void      meshReleaseComm(QovGridHandle* mesh);

/* ===================================================== The exchange */

/* Thread part p of a bucket: its states, split over the T parts as evenly as the Captains' shares. */
struct BucketPart {
    int32_t first;              /* first state of the part (0-based, of the run) */
    int32_t count;              /* its states */
    int64_t perHorizon;         /* bytes of one horizon: count x V x 8 */
    int64_t K;                  /* bytes of every horizon: H x count x V x 8 */
    int64_t cubeRow;            /* bytes of the part's row as one Captain pricing these states keeps it */
    int64_t offset;             /* bytes of the earlier parts' K */
};

/* One Captain's share of the states and the rows it owns; the full-range bucket holds every state. */
struct StateBucket {
    int32_t index;              /* Captain index (N for the full-range bucket) */
    int32_t states;             /* its states */
    int32_t first;              /* its first state */
    int32_t rowCount;           /* rows of its list */
    int32_t* rows;              /* the rows it owns, ascending */
    BucketPart* parts;          /* T parts */
};

/* What every Captain of one exchange agrees on, and its own part of it. */
struct RowsExchangeShape {
    int32_t N;                  /* Captains */
    int32_t own;                /* this Captain's index */
    int32_t S;                  /* market states of the run */
    int32_t T;                  /* thread parts of a row */
    int32_t H;                  /* horizons */
    int32_t V;                  /* values per state and horizon */
    int32_t X;                  /* doubles after the states of the last part (base case and other values) */
    int32_t R;                  /* rows */
    const int32_t* owners;      /* R Captain indexes */
    int32_t baseCells;          /* 1: the rows are base cells, each one row of all parts and the extras */
    int32_t W;                  /* base cells: doubles of a cell's position entry (six statistics per value, then X) */
};

/* One copy of a sender's packed cell row into a cube row, horizon by horizon. */
struct CellRun {
    int64_t to, from;           /* bytes into the cube row and into the packed row, horizon 0 */
    int64_t toStep, fromStep;   /* bytes from one horizon to the next in each */
    int64_t bytes;              /* bytes of one horizon */
};

/* The state of one exchange, from its own pool "RowsExchangePool". */
struct RowsExchange {
    QOVJournal* journal;
    QOVPool* pool;
    StateBucket* own;
    StateBucket** buckets;      /* N, by Captain index */
    StateBucket* full;          /* the full-range bucket */
    RowIter** iters;            /* one per thread part of the rows container */
    QovGridHandle mesh;
    int32_t N, S, H, V, X, T;
    int64_t stateBytes;         /* V x 8 */
    int64_t extrasBytes;        /* X x 8 */
    int64_t Z;                  /* the trailing block of a cube row: H x V x 8 */
    uint8_t* send;              /* the send buffer */
    int64_t packed;             /* bytes packed in it */
    int64_t sendSize;
    int32_t B;                  /* rows per block */
    int32_t reserved;
    uint8_t* cube;              /* the cube buffer */
    int64_t cubeSize;
    QovStatus error;            /* the first failure (0 none) */
    QovStatus phase;            /* the phase */
    /* base cells */
    int32_t baseCells;          /* 1: one pass over whole cell rows */
    int32_t W;                  /* doubles of a position entry */
    int64_t cellBytes;          /* bytes of an entry's statistics that travel: H x 6 x V x 8 */
    CbfBaseCell* held;          /* one per own row: its header for the cube writer, its entries merged here */
    int32_t* heldEntries;       /* one per own row: its position entries */
    double** heldStats;         /* one per own row: its entries' W doubles each, or null without entries */
    CellRun* runs;              /* 2T: the copies of one sender's rows, worked out once per block */
    const BaseCell** ownCells;  /* B: the own block's cells as its packing found them */
    int32_t ownCellsFrom;       /* own row list index of their first row, -1: none */
    int32_t ownCellsHeld;       /* cells found */
};

/*
** The exchange state of shape on the mesh: every Captain's bucket with its
** rows, the full-range bucket, the buffers for blocks of
** min(largest row list, 1000) rows. 0; 0x803FC002; 0x803FC009 for a
** shape that cannot be (an owner outside the Captains, counts below 0).
*/
QovStatus RowsExchangeCreate(QOVHandle* h, QOVJournal* journal, const RowsExchangeShape* shape, QovGridHandle mesh,
                             RowsExchange** out);
/* Destroys its pool and clears *x; null ignored. */
void      RowsExchangeRelease(RowsExchange** x);
/*
** Base cells: the own rows' cells of rc (its base cells, one per row, in
** row order) held for the exchange: each one's header as the cube writer
** takes it (key, base-value statistics, position and flagged counts,
** values appended as rows) and a copy of its position entries, into which
** the other Captains' statistics of their states are merged; then the
** buffers, sized by the widest cell of rc. 0 at once without base cells;
** 0x803FC002; 0x803FC009 for a container that does not hold the rows.
*/
QovStatus RowsExchangeHoldCells(RowsExchange* x, RowsContainer* rc);
/*
** One Captain's statistics of a position entry merged into another's,
** value by value over H horizons of six blocks of V: counts add, sums and
** squares add saturating (the largest double once either side is at or
** above 8.988465674311578e307, as the cells are built), minimum and
** maximum are kept from the side that has counted any; a missing value on
** either side makes the result missing.
*/
void      mergeCellStatistics(double* held, const double* in, int32_t H, int32_t V);

/*
** The passes of the exchange, one per thread part (base cells: one pass
** over whole cell rows, their entries merged): the by-state rows of rc
** (T thread parts: each row's part p holds this Captain's part-p states,
** horizon by horizon, V values each, the last part X values more) turned
** into cube rows of the owned rows, written to the PRICES block of cube.
** Every Captain of the mesh calls it with the same rounds; the first
** failure anywhere ends it on every Captain (a Captain that did not fail
** returns TWVS1_XCHG_ERR_FROMPEER).
*/
QovStatus exchangeRows(RowsContainer* rc, int32_t rounds, const int32_t* partners, RowsExchange* x, CubeFileContext* cube);
/*
** This Captain's set-up status agreed over the mesh, then exchangeRows and
** its status agreed again: 0 when every Captain succeeded throughout. A
** failure is journalled (the failure, the first one recorded when it
** differs, the phase).
*/
QovStatus RowsExchangeRun(RowsExchange* x, QovStatus setup, RowsContainer* rc, int32_t rounds, const int32_t* partners,
                          CubeFileContext* cube);

/*
** The PRICES slice of an active Captain of a run stored by positions and
** priced by state: its by-state rows exchanged with the other Captains so
** that the slice holds every state of the positions it owns. 0 at once
** for an inactive Captain or without rounds, list or mesh. Releases the
** mesh in every case; the partner list stays the caller's.
*/
QovStatus storeStatePricesToPosQueryFile(CaptainNode* c, int32_t rounds, int32_t* partners, QovGridHandle mesh);
