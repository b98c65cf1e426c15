/*
** Schemas of a run: the SCHEMA statements' tables of attributes of one
** cross-class variable, sent to the grid with their rows; the grid's
** foreign keys, merged with the cross-class variables into the run's key
** variables; the foreign keys the procedure's SCHEMAVARS= selects.
** Implemented in twvschema.cpp; called by the statement interpreter and
** the send sequences.
*/
#pragma once

#include <cstdint>

#include "client/grid/twvinputds.h"
#include "grid/control/nameinfo.h"

struct RGRDStr;

inline constexpr int32_t TWV_SCHEMA_NODE_FILE_BYTES = 512;

/* One schema of the run (procedure pool). */
struct TwvSchemaEntry {
    char     name[33];
    char     classVar[33];
    int32_t  classIndex;        /* among the cross-class variables */
    int32_t  cube;              /* of a joined cube; -1 every cube of a JOIN or UPDATECUBE run on one; else 0 */
    InputTableRef table;        /* its index is the schema's number */
    TwvSchemaEntry* next;
    int32_t  mode;              /* 0 sent in every run; 1 stored on the nodes; 2 made so in this UPDATECUBE run */
    char*    nodeFiles;         /* per grid node TWV_SCHEMA_NODE_FILE_BYTES bytes, or null */
    int64_t* nodeValues;        /* per grid node, or null */
    int32_t  alreadyStatic;     /* 1: a mode-1 schema named STATIC again */
    uint8_t  fromStatement;     /* defined by this run's SCHEMA statement (not read from a cube) */
    uint8_t  reserved[3];
    int32_t  nodeFileCount;     /* entries of nodeFiles and nodeValues */
};

/* One foreign key the grid gives (one array, each pointing to the next). */
struct TwvForeignKey {
    int32_t  first;             /* the grid's first word: the primary key's class index */
    int32_t  number;            /* the key number */
    NameInfo info;              /* its name is the key variable's */
    TwvForeignKey* next;
    uint8_t  selected;          /* SCHEMAVARS= names it */
};

/* Reopen every recorded schema not stored on the nodes (QUERY and STRESS runs). */
void TwvCheckSchemasForLoad(RGRDStr* state);
/* The same for any task kind but UPDATECUBE. */
void TwvCheckSchemasForJoin(RGRDStr* state);
/*
** UPDATECUBE: number the schemas the update makes static in their order
** (the others are not sent) and hand those of the in-memory engine to the
** bridge, so that the nodes read them under their final numbers. Before
** the grid connection.
*/
void TwvNumberUpdateSchemas(RGRDStr* state);
/* Close every schema table still open at the run's end (a run that opened one and sent none of it). */
void TwvCloseSchemaTables(RGRDStr* state);
/* Node file information of a schema: 0, or 0x803FC002 with 975/2107. */
int32_t TwvAllocSchemaFileInfo(QOVPool* pool, int32_t nodes, TwvSchemaEntry* e);
