/*
** What the procedure front end calls of cube administration: JOIN, the cube
** information report (twvcireport.cpp), the CUBETOTABLE request and
** reading a manifest (twvmanifest.cpp). twvadminleast.cpp holds the least
** forms of CUBETOTABLE and REBALANCE.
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
/* Write the cube tables requested by CUBETOTABLE. */
void TwvRunCubeToTable(RGRDStr* state);
/* Set up a REBALANCE run; non-zero on failure. */
int32_t HandleRebalanceParms(RGRDStr* state, QovpStmtNode* node);
/* Read the cube names of a JOIN run before the join. */
void TwvHandleJoinPreLoad(RGRDStr* state, QovpStmtNode* node);
/*
** Read the manifest table of the run (MANIFEST=) into the cube's node
** records list (as many as the state counts) and the files of the schemas
** it names; 0, or 1 after its note (438 a malformed table, 445 no records).
*/
int32_t TwvReadManifest(RGRDStr* state, void* list, int32_t reserved);
/* Take a CUBETOTABLE request. */
void TwvHandleCubeToTableStmt(RGRDStr* state, QovpStmtNode* node);
