/*
** Schemas on the grid: the schema descriptions of step 30 and the joint
** list of foreign keys they define, the foreign keys the procedure asks
** for, and the extended class-variable list of step 33 (the cross-class
** variables followed by the foreign keys), which level keys and benchmark
** keys index. Called by the step dispatchers.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/node/ostrel.h"

struct DSReadData;
struct QOVJournal;
struct QOVLock;
struct QoveavlExt;
struct QoveavlTree;
struct ForeignKeyNode;
struct QovIoeFile;
struct CaptainNode;
struct QoveavlOps;

/*
** How a foreign key's character primary keys are ordered: the collation
** object of the loaded environment compares them in its locale order,
** after the transcoder has made them kernel text. Either may be null.
*/
struct SchemaKeyComparer {
    QOVCollator* coll;     /* the environment's collation object */
    QOVTranscoder* toWide; /* the keys' encoding -> kernel text */
};

/* The input data-set type of schema tables (SCHEMADS). */
inline constexpr int32_t SCHEMA_DS_TYPE = 8;
/* Bytes of a node file text of the client. */
inline constexpr int32_t SCHEMA_NODE_FILE_BYTES = 512;

/* One schema of the run, the same on every node. */
struct SchemaRecord {
    char     name[33];          /* the client's 32 characters, terminated */
    int32_t  primaryKey;        /* index of the primary-key cross-class variable */
    int32_t  cubeIndex;         /* cube of the schema; -1 every cube */
    int32_t  dataSet;           /* number among the input data sets of type 8 */
    int32_t  ordinal;           /* position in the client's list */
    int32_t  gridKind;          /* 1: stored on the grid with the cube */
    DSReadData* rows;           /* Captain: the rows the data-set layer loaded */
    int32_t  pkOffset;          /* Captain: offset of the primary-key column in a row */
    int32_t  pkLength;          /* Captain: its length */
    int32_t  nodeFileFlag;      /* 1: the client sends one file text per Captain */
    int32_t  source;            /* where its columns and rows come from (SCHEMA_FROM_*) */
    char     nodeFile[SCHEMA_NODE_FILE_BYTES + 1]; /* Captain: its own file text, terminated */
    /* Captain, step 33: every Captain's rows of the schema, by rank (ShareSchemaPrimaryKeys) */
    int32_t* pkCounts;          /* its row count */
    uint8_t** pkValues;         /* the primary keys of its rows in row order, pkLength bytes each */
    /* a schema stored with the cube: its columns as the schema file describes them (node pool) */
    int32_t  gridVarCount;      /* 0 until loaded */
    int32_t* gridLengths;       /* Captain: the columns' lengths */
    int32_t* gridNumeric;       /* Captain: 1 numeric, 0 character */
    char*    gridNames;         /* Captain: 33 bytes per column, terminated */
    NameInfo* gridVars;         /* General: the base Captain's description, the column ordinal in attr[2] */
    int32_t  gridRows;          /* Captain: the rows of the schema file (the whole table) */
    uint8_t** gridValues;       /* Captain: per column its rows' values, gridLengths bytes each */
    /* Captain, UPDATECUBE: the schema file written for the cube, open until its name and size are sent */
    QovIoeFile* file;
    uint64_t fileSize;          /* its bytes once written */
};

/* Sources of a schema's table as the General broadcasts them. */
inline constexpr int32_t SCHEMA_FROM_CLIENT = 0;
inline constexpr int32_t SCHEMA_FROM_STORE = 1;
inline constexpr int32_t SCHEMA_FROM_GRID = 2;    /* stored with the cube: nothing to load */
inline constexpr int32_t SCHEMA_REFUSED = -1;     /* a data-set number outside the run's schemas */

/* One foreign key of the joint list, in client order of first definition. */
struct SchemaForeignKey {
    int32_t  primaryKey;        /* primary-key class variable of the first defining schema */
    SchemaRecord** defining;    /* the schemas that define it, in order */
    int32_t  definingCount;
    int32_t  variable;          /* index in the extended class-variable list */
    NameInfo primaryVar;        /* the primary-key column as the first defining schema has it */
    NameInfo foreignVar;        /* the foreign-key column as the first defining schema has it */
    SchemaForeignKey* next;     /* next entry */
    uint8_t  needed;            /* the procedure's output needs its values */
    /* Captain: the values by (cube, primary key), loaded on demand (SchemaLoadKeyValues) */
    QOVPool* fkPool;            /* "QovrskFK": the nodes, shared rows and private copies */
    ForeignKeyNode* freeNodes;  /* nodes out of the tree */
    QOVLock* freeLock;          /* guards the free list: look-ups may run on pricing threads */
    QoveavlTree* tree;          /* "QovrskFKVarTree", null until loaded */
    QoveavlExt* avl;
    int32_t keyBytes;           /* of a node's key: 8 (numeric) or the key length and its terminator rounded up to 8 */
    SchemaKeyComparer comparer; /* Captain: set when the tree is loaded; every node points to it */
};

/*
** A node of a foreign key's value tree. The tree orders nodes by the cube
** index, then by the primary key: numeric values by value (missing values
** first and all equal), character ones in the collating order of the
** node's comparer (qovrskavlschema_comp).
*/
struct ForeignKeyNode {
    void*    links[2];          /* the tree's */
    ForeignKeyNode* freeNext;   /* free-list link */
    const SchemaKeyComparer* comparer; /* the foreign key's, given with the node */
    const uint8_t* fkValue;     /* the foreign-key value: in a schema row, a shared buffer or a private copy */
    int32_t  position;          /* of the defining schema in the foreign key's list (lower wins) */
    uint8_t  numeric;           /* 1: the primary key is numeric */
    uint8_t  reported;          /* 1: a duplicate of this key was reported */
    uint8_t  reserved[2];
    int32_t  cube;
    int32_t keyLength; /* character key: its bytes before the terminator */
    /* the key follows: 8 bytes of a double, or the key's bytes and a NUL */
};
static_assert(sizeof(ForeignKeyNode) % 8 == 0);

/*
** Step 30 on the General: the schema descriptions from the client, the
** joint foreign-key list to the client and the Captains, the schema rows,
** and the foreign keys the procedure needs. The client's bytes are read to
** the end of the step and the Captains kept in step whatever fails; 0 or
** the first failure.
*/
QovStatus GeneralReceiveSchemas(GeneralNode* g);
/* Step 30 on a Captain: the mirror. */
QovStatus CpnReceiveSchemas(CaptainNode* c);
/*
** Captain, UPDATECUBE (collective over the Captains): every schema into a
** schema file of its own, holding the whole table column by column (its
** SCHEMAS block), each Captain giving its rows to all. The file is named
** by the client's node file text, or made in the cube's work path as
** "_C<rank>_<run>_<name>_schema" (characters other than letters, digits
** and '_' of the name become '_'). A file that cannot be opened is
** journalled and that schema skipped on this Captain; the others still
** take part. 0, or 0x803FC002 on every Captain when one runs out of memory.
*/
QovStatus StoreSchemas(CaptainNode* c);
/*
** UPDATECUBE: each schema file's name and size to the client. The base
** Captain tells the General its schema count; then per schema, Captain by
** Captain, 512 bytes of the file's name (client text, zero-filled; zeros
** when there is no file) and its 8-byte size, which the General writes to
** the client as they come. Each Captain closes its files.
*/
QovStatus GeneralSendSchemaUpdates(GeneralNode* g);
QovStatus CaptainSendSchemaUpdates(CaptainNode* c);

/*
** The cross-class variables of the node, in class order: the step-17 list
** of a run over stored cubes (its class-variable count of them), else the
** position variables flagged as class variables, each at its class index.
** *out gets a list from the node pool (null with none); 0x803FC002.
*/
QovStatus crossClassVars(NodeState* ns, int32_t* count, NameInfo** out);
/*
** The extended class-variable list: the cross-class variables followed by
** the foreign-key variables in list order (copies in a new array from
** pool when there is at least one foreign key, else the cross-class list
** itself). 0x803FC002 without memory.
*/
QovStatus FinalizeKeys4Schemas(const OSTREL_OPTIONS* options, QOVPool* pool, int32_t crossCount,
                               NameInfo* crossVars, int32_t fkCount, const SchemaForeignKey* fkList,
                               int32_t* extendedCount, NameInfo** extended);
/*
** A Captain's schema stored with the cube: the SCHEMAS block of the schema
** file its node file text names, whose columns' lengths, numeric flags,
** names and values it keeps in s. 0; the file's open or map status (noted), or
** 0x803FC009 for a file without a readable schema (noted); 0x803FC002.
*/
QovStatus LoadSchemaDataFromGrid(NodeState* ns, SchemaRecord* s, int32_t first);
/* Step 33 on either role: the node's extended class-variable list. */
QovStatus ostrelSchemaKeys(NodeState* ns);
/*
** Step 33 on a Captain: the extended list, the foreign keys the procedure
** needs (FinalizeProcSchemaVars) and every Captain's primary keys
** (ShareSchemaPrimaryKeys). 0 or the first failure.
*/
QovStatus CpnSchemaKeys(NodeState* ns);
/*
** The foreign keys the procedure's output needs, from the extended list:
** a needed count of -1 gives the foreign-key part of the list itself
** (*needed the extended count less crossCount); a positive count a new
** array from pool of copies of the entries of the keys marked needed, in
** list order (*needed their number); 0 or -2 none (*list null). 0, or
** 0x803FC002 without memory.
*/
QovStatus FinalizeProcSchemaVars(const OSTREL_OPTIONS* options, QOVPool* pool, int32_t crossCount,
                                 const SchemaForeignKey* fkList, int32_t extendedCount, NameInfo* extended,
                                 int32_t* needed, NameInfo** list);
/*
** Captain, when the INSTVALS table is set up (collective over the
** Captains): the value tree of every foreign key the procedure needs,
** each Captain giving its rows to all. 0, or the first failure.
*/
QovStatus LoadProcSchemaVars(NodeState* ns);
/* The k-th foreign key the procedure needs (list order), or null. */
SchemaForeignKey* procSchemaKey(NodeState* ns, int32_t k);

/*
** Captain, step 33: every Captain learns every other Captain's row
** counts and primary keys of each schema. Nothing with one Captain; a
** grid-stored schema has no rows to share. 0 or 0x803FC002 on every
** Captain alike.
*/
QovStatus ShareSchemaPrimaryKeys(NodeState* ns);
/*
** Builds the value tree of fk on every Captain from its own rows and the
** others' (collective over the Captains: all call it for the same key).
** 0 at once when the tree exists; 0x803FC002 on every Captain when one
** fails. Duplicate keys with other values are reported once to journal.
*/
QovStatus SchemaLoadKeyValues(NodeState* ns, SchemaForeignKey* fk, QOVJournal* journal);
/* A free node of fk (its free link cleared), or null without memory. */
ForeignKeyNode* SchemaGetFkNode(SchemaForeignKey* fk);
/*
** The order of two value-tree nodes: -1, 0 or 1 by cube index, then for
** numeric keys by value (a missing value before every present one, two
** missing values equal). Character keys give the comparer's result in its
** locale order (the comparer of a, or of b when a has none); keys it holds
** equal, or texts that do not convert, are told apart by their bytes (a
** text that converts before one that does not), so distinct keys stay
** distinct. Without a collation object the bytes decide.
*/
int32_t qovrskavlschema_comp(const ForeignKeyNode* a, const ForeignKeyNode* b);
/* The value trees' operations, ordered by qovrskavlschema_comp. */
extern const QoveavlOps schemaforeignkey;
/* One (primary key, foreign key) pair of schema s at position p into fk's tree. 0 or 0x803FC002. */
QovStatus loadSingleForeignKey(NodeState* ns, const SchemaRecord* s, int32_t p, SchemaForeignKey* fk, const uint8_t* pk,
                               const uint8_t* fkValue, QOVJournal* journal);
/* The foreign-key value of primary key pk (8 bytes or the key's length) in cube, or null. */
const uint8_t* SchemaPk2Fk(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube);
/* The same with a key node its caller holds. */
const uint8_t* SchemaPk2Fk2(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube, ForeignKeyNode* key);
