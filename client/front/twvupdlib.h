/*
** Moving a stored cube's libraries (the procedure statement's UPDATELIB=)
** and the checks that prove an input-table reference can be loaded: the
** library (assigned at the recorded path, or noted when the host has it
** already) and the table. Implemented in twvupdlib.cpp; called after a
** stored cube's descriptor is read.
*/
#pragma once

#include <cstdint>

#include "qov/parser.h"
#include "qov/tables.h"
#include "rgrdstr.h"

/* One library moved: its libref and new path. */
struct TwvLibUpdate {
    char          libref[9];      /* 8 characters, blank-padded, NUL-terminated */
    char*         path;           /* the new path (pool) */
    TwvLibUpdate* next;           /* next update in option order */
};

/* The libraries UPDATELIB= moved; made by the first pair that moved something. */
struct TwvLibUpdateList {
    int32_t       count;          /* updates */
    TwvLibUpdate* first;
    TwvLibUpdate* last;
};

/*
** Apply UPDATELIB= of the procedure statement to the input-table
** references held in memory; nothing when the option was not given or the
** update list exists already. Out of memory ends the run (975/2231, 1016).
*/
void TwvParseUpdateLibArg(RGRDStr* state);
/*
** The library of reference ref (recorded engine engine, 8 characters,
** blanks for none): noted when the host has the libref already, else
** assigned at the recorded path. 0, or the host's failure code (0 in a
** REPAIR run). label names the reference's kind in the notes.
*/
int32_t TwvCheckDataSetForLoadPart1(RGRDStr* state, const QovpTableRef* ref, const char* engine, const char* label);
/*
** The table of reference ref opened through its library and closed again:
** 0, or the host's failure code (0 in a REPAIR run). A table of the HDFS
** engines is not opened.
*/
int32_t TwvCheckDataSetForLoadPart2(RGRDStr* state, const QovpTableRef* ref, const char* engine, const char* label);
/*
** At most one note comparing the library lib that the host has assigned
** with what ref recorded (its location and engine).
*/
void TwvReportPreAssignedLib(RGRDStr* state, const QovpTableRef* ref, const char* engine, const XoLibInfo* lib);
