/*
** What the procedure front end calls of cube administration: JOIN, the cube
** information report (twvcireport.cpp), cube to table (twvcubetotable.cpp)
** reading a manifest (twvmanifest.cpp) and REBALANCE (twvrebalset.cpp,
** twvrebalance.cpp).
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Join the cubes of a JOIN run. */
void TwvHandleJoinCubes(RGRDStr* state);
/*
** Print the cube information report that the CUBEINFO statement asked for
** (its table, the log, the manifest); flag non-zero when the run has read
** the cube's objects already. The report's requests are cleared after it.
*/
void TwvPrintCubeInfo(RGRDStr* state, int32_t flag);
/*
** Register the stored cube's record file as a table for every CUBETOTABLE
** request of the run (each then forgotten): a column table WORK.TWVCR<n>
** and the submitted registration. Ends the procedure with 3000 without a
** cube (422), for a joined cube (3010), without a stored data file (3022)
** or a data file name that is not a plain file name (958); with 1016 when
** the code cannot be submitted (957).
*/
void TwvRunCubeToTable(RGRDStr* state);
/* The cube-to-table list of a run (procedure pool), or null without memory. */
TwvCubeTableList* TwvNewCubeTableList(RGRDStr* state);
/* One row of the column table: 0, or the host status of the failed write. */
int32_t CubetotableAdd(TwvCubeTableReq* req, const char* name, int32_t nameLength, const char* dataType,
                       int32_t dataTypeLength, const char* ctype, double bytes, double offset, int32_t ctypeLength);
/* The rows of the selected output variables (price 1: a price cube's selection); 0 or the first failing status. */
int32_t CubetotableOutVars(RGRDStr* state, TwvCubeTableReq* req, int32_t price);
/* The registration code of req into code (cap bytes): its length, or -1 when it does not fit. */
int32_t twvCubeTableCode(const RGRDStr* state, const TwvCubeTableReq* req, char* code, int32_t cap);
/* A data file's base name of letters, digits, '_', '-' and '.'. */
bool twvDataFileNameOk(const char* name, int32_t length);
/*
** The rebalance exchange of a REBALANCE run on the grid channel: the
** worker count, the General's 8806, the workers' grid nodes, then the
** cubes the grid moved (906 none, 907 each). 0, or 0x803FC009 for a
** refusal, a negative count or a cube index outside the run's cubes
** (every index is read first).
*/
int32_t TwvRebalHdfsCubesOnGrid(RGRDStr* state);
/* The rebalance level of the statement: not given 0; above 2 is 2 (644), below 0 is 0 (645). */
int32_t twvRebalanceLevel(bool given, int32_t value);
/*
** Set up a REBALANCE run: the distinct logical cubes of the named stored
** cubes with the node records of all of them, as a cube of several
** sub-cubes per node. 0, or the status of opening the first cube's
** descriptor. Ends the procedure with 3000 without names (673), with
** 1012 for a cube that cannot be rebalanced (675; 911 a descriptor before
** version 25), with 1016 without memory (910).
*/
int32_t HandleRebalanceParms(RGRDStr* state, QovpStmtNode* node);
/*
** The cube names of SUBCUBES= (or of the CUBE column of the SUBCUBESDS=
** table without it), each with the descriptor extension, in the procedure
** pool: their count, -1 when the table could not be read.
*/
int32_t TwvReadSubCubeNames(RGRDStr* state, QovpStmtNode* node, char*** names);
/* The cube record of the descriptor just read into the state, as a joined cube keeps one per sub-cube. */
TwvCubeRecord TwvStoredCubeRecord(const RGRDStr* state);
/* Read the cube names of a JOIN run before the join. */
void TwvHandleJoinPreLoad(RGRDStr* state, QovpStmtNode* node);
/*
** Read the manifest table of the run (MANIFEST=) into the cube's node
** records list (as many as the state counts) and the files of the schemas
** it names; 0, or 1 after its note (438 a malformed table, 445 no records).
*/
int32_t TwvReadManifest(RGRDStr* state, void* list, int32_t reserved);
/*
** Take a CUBETOTABLE request: ignored with note 110 without a list; the
** procedure ends with 3000 for a table name other than a host name (1 to 8
** characters), a point and a member name or nothing (958), for a library
** that is not assigned (its status) or not of the HADOOP engine (961).
*/
void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode* node);
