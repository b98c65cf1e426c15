/*
** Benchmark tables of a run: the BENCHMARKS statement and the procedure
** statement's BENCHDATA=, the tables reopened from a stored cube, and their
** exchange with the grid (descriptions, the grid's result layout, rows).
** Implemented in twvbench.cpp; called by the statement interpreter, the
** cube descriptor store and the send sequences.
*/
#pragma once

#include <cstdint>

#include "client/front/twvrecords.h"
#include "client/grid/twvinputdsrec.h"
#include "grid/control/ostreltypes.h"

struct RGRDStr;
struct QovpStmtNode;

/* One benchmark table; zero-filled from the procedure pool. */
struct TwvBenchEntry {
    InputTableRef  table;         /* the benchmark table (allow direct always 1) */
    TwvBenchEntry* next;
    int32_t        gridColumns;   /* the grid's column count of this benchmark (0: not loaded) */
    int32_t        hierarchy;     /* 1 for HIERARCHY=YES or a hierarchy list */
    NameInfo*      gridDescs;     /* recorded column descriptions of the old exchange, or null */
    int32_t        rollup;        /* 1 for ROLLUP=REGULAR (0 without a hierarchy) */
    int32_t        hierarchyCount;
    TwvHierarchy** hierarchies;   /* the named hierarchies */
};

/* The first grid file version of the current exchange; older cubes (1 to 38) use the old one. */
inline constexpr int32_t TWV_BENCH_CURRENT_VERSION = 39;

/* Take the table of a BENCHMARKS statement (flag 0) or of the procedure statement's BENCHDATA= (flag 1). */
void TwvBenchStmt(RGRDStr* state, QovpStmtNode* node, int32_t flag);
/* Reopen the recorded tables after a cube descriptor was read, numbering those that open. */
void TwvCheckBenchmarksForLoad(RGRDStr* state);
/* The benchmark information stream; 0, 1 after 975/305 (journals), 0x803FC002 without memory. */
int32_t TwvSendBenchInfo(RGRDStr* state);
/* The rows of every present benchmark the client streams; the number of tables whose rows failed. */
int32_t TwvSendBenchData(RGRDStr* state);
/*
** The whole exchange of a run's benchmarks: their information, their rows
** and the grid's status. True when the grid took them all.
*/
bool TwvSendBenchmarks(RGRDStr* state);
/* Close the benchmark tables still open (their rows never went); at the end of the procedure. */
void TwvCloseBenchTables(RGRDStr* state);
