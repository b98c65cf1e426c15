/*
** The object routines of the cube descriptor's kinds, as the object frame
** (twvcubeobj.cpp) and the bundles call them. Each returns the kind's
** result: 0 done, 1 an item that cannot be opened for writing, or the
** kind's own status. Internal to client/cube.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/front/twvparse.h"
#include "twvcubeio.h"

struct ScenResultSet;

/* A stored cube written again (an update or a repair): the writers take what was read of it, not a pricing run's figures. */
inline bool twvCubeRewritingStored(const RGRDStr* s) {
    return s->taskKind == TWV_TASK_REPAIR || s->taskKind == TWV_TASK_UPDATECUBE || s->taskKind == TWV_TASK_JOIN;
}

/* A run that queries a stored cube (QUERY, STRESS, PORTQUERY): its positions are the stored cube's, none are sent. */
inline bool twvCubeQueriesStored(const RGRDStr* s) {
    return s->taskKind == TWV_TASK_QUERY || s->taskKind == TWV_TASK_STRESS || s->taskKind == TWV_TASK_PORTQUERY;
}

/* Modes of the object routines (as TwvReadWriteObject's). */
inline constexpr int32_t TWV_CUBEOBJ_WRITE_FIRST = 136;

/* The label a message shows for a descriptor version (pointer to a static text). */
const char* twvCubeReleaseLabel(int32_t version);
/* The item of a kind, opened for the mode: messages 38 (reading, when quiet is 0) or 39 (writing) when absent. */
TwvCubeItem twvCubeKindItem(RGRDStr* state, const char* key, const char* name, int32_t mode, bool quiet);
/* Message 39 with the kind's name and the cube name. */
void twvCubeNoteCannotWrite(RGRDStr* state, const char* name);

int32_t twvCubeVersionObject(RGRDStr* state, int32_t mode);
int32_t twvCubeNodeCountObject(RGRDStr* state, int32_t mode);
/*
** CUBENAMES: a joined cube's node table, node-major (node j's record of
** sub-cube k at j x S + k), each node item "Machine<j>" holding its S
** records in the join form. -1 without a descriptor, a node item missing or
** (writing) no table of that size; else 0.
*/
int32_t twvCubeNamesObject(RGRDStr* state, int32_t mode);
/*
** CUBEOUTVARS: the sub-cube count and one output-variable list per
** sub-cube (the run's own for each when it keeps none per sub-cube).
** Reading with index -1 makes each sub-cube's list and its set anew; with
** another index it reads the lists into the array already made, from that
** position on, and builds no sets (lists that would run past the array are
** refused). 0, or 1 when the item cannot be written.
*/
int32_t TwvReadWriteCubeOutVars(RGRDStr* state, int32_t mode, int32_t index);
int32_t twvCubeOutputObject(RGRDStr* state, int32_t mode);
/* The output settings a run holds when it gives none of its own (and a descriptor without "OutData" reads). */
void twvCubeOutputDefaults(TwvOutputSettings* o);

/* OPTIONS with or without the per-sub-cube arrays. */
int32_t ReadWriteOptions(RGRDStr* state, int32_t mode, int32_t subCubeArrays);
int32_t ReadWriteHorizons(RGRDStr* state, int32_t mode);
/* One output-variable list (list null: the run's method-level set) in its own item or in item. */
int32_t TwvReadWriteOutVars(RGRDStr* state, int32_t mode, TwvOutVarSet* list, TwvCubeItem* item);
int32_t ReadWriteStatistics(RGRDStr* state, int32_t mode);
/* CUBEINFO of the state's own record; -1 without a descriptor. */
int32_t TwvReadWriteCubeInfo(RGRDStr* state, int32_t mode);
/* FXSPOTS of a plain cube. */
int32_t TwvReadWriteFxSpots(RGRDStr* state, int32_t mode);
/* Object kind 19, the run's hierarchies with their levels and method-name tables; 1 when the item cannot be written. */
int32_t ReadWriteHierarchies(RGRDStr* state, int32_t mode);
/* SCHEMA: the schema tables and whether the nodes keep files of them. */
int32_t twvCubeSchemaObject(RGRDStr* state, int32_t mode);
int32_t twvCubeClassVarsObject(RGRDStr* state, int32_t mode);
int32_t twvCubeMktVarDescsObject(RGRDStr* state, int32_t mode);
int32_t twvCubeBaseCaseObject(RGRDStr* state, int32_t mode);
int32_t twvCubeInstTypesObject(RGRDStr* state, int32_t mode);
int32_t twvCubeHorizonStmtObject(RGRDStr* state, int32_t mode);
int32_t twvCubeBenchmarkDescsObject(RGRDStr* state, int32_t mode);
/* CPTYVARDESCS and CPTYOUTVARDESCS: the counterparty state's column and score descriptions. */
int32_t twvCubeCptyVarDescsObject(RGRDStr* state, int32_t mode);
int32_t twvCubeCptyOutVarDescsObject(RGRDStr* state, int32_t mode);
/* RESULTS: the reused cube's result sets, into and from the scenario state. */
int32_t twvCubeResultsObject(RGRDStr* state, int32_t mode);
/*
** One result set of RESULTS into the open item: its fields, then each
** scenario that is kept and has a selected horizon with the selected
** horizons' dates and numbers. 0, or the horizon selection's status (then
** nothing more is written).
*/
int32_t WriteOneResult(RGRDStr* state, TwvCubeItem& it, const ScenResultSet& r);
int32_t twvCubeUserFilesObject(RGRDStr* state, int32_t mode);
/* UIDEFAULTS: the run's UI-defaults record (a statement item), stored lists merged into the run's on reading. */
int32_t twvCubeUiDefaultsObject(RGRDStr* state, int32_t mode);
/*
** One stored list of UIDEFAULTS from the open item: list letter 'h' (kind
** 'v', numbers), 'o', 'c', 's' or 'p' (kind 'n', names). Its count goes to
** *count; each entry into lacks (numbers by value, names without case) is
** appended to the letter's list of into. message: the note when memory
** runs out (then the end with 1016); a damaged list is refused (1012).
*/
void readUIDefaultList(RGRDStr* state, TwvCubeItem& it, int32_t* count, char letter, char kind, int32_t message,
                       UIDefaults& into);
/* CFDATES: the cash-flow bucket set of the cube (the state's cfDates). */
int32_t twvCubeCfDatesObject(RGRDStr* state, int32_t mode);
/* COMPVARS: the COMPVARS statement's KEEP and DROP lists, merged into the run's and its queries' selection. */
int32_t twvCubeCompvarsObject(RGRDStr* state, int32_t mode);
/* ECONDATA: the economic-data table reference, taken (and opened) by a run without one. */
int32_t twvCubeEconDataObject(RGRDStr* state, int32_t mode);
/* MITVARDESCS: the columns of the mitigation rows the run sent, and the mitigation row setting. */
int32_t twvCubeMitVarDescsObject(RGRDStr* state, int32_t mode);

/* text without its "PWD=" value into out (cap bytes, NUL-terminated); the bytes kept. */
int32_t twvCubeWithoutCredentials(const char* text, char* out, int32_t cap);

/*
** Give up the open descriptor of a stored cube and start its replacement at
** the same path: a new store (first VERSION part written) that reaches the
** path only when it is closed, so the stored descriptor stays as it was
** until then and whenever the replacement is discarded. 0, or 1012 after
** note 355 (no store is open then).
*/
int32_t twvCubeDescReplace(RGRDStr* state);
