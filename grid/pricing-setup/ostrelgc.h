/*
** Computed columns of query results on the General and the Captains: the
** node's column table with add, validate, update and delete (each rolled
** back when the compute program does not generate), the addressing of
** computed values in result rows, the compute program on the method
** compiler and the evaluation of one result row. The query-option readers
** and the query code of both roles call these.
*/
#pragma once

#include <cstdint>

#include "grid/node/ostrel.h"

struct CmpExecutor;
struct MethodSpec;
struct StatsSelection;

/* Column flag bytes. */
inline constexpr uint8_t COMPCOL_PER_SCENARIO = 0x08;   /* one value per added scenario in stress rows */
inline constexpr uint8_t COMPCOL_NOT_FOR_STATS = 0x20;  /* not evaluated for statistics queries (kinds 0, 3) */

/* The compute program's data vectors, in their order. */
enum ComputePdv : int32_t {
    CPDV_COLUMNS = 0,            /* "ComputedOutVars": the compute buffer */
    CPDV_COLUMN_STRINGS = 1,     /* "ComputedStrings" */
    CPDV_CLASS = 2,              /* "CCVars": the classification buffer */
    CPDV_CLASS_STRINGS = 3,      /* "CCStrings" */
    CPDV_AGGREGATES = 4,         /* "AggrInstVars" */
    CPDV_BENCH = 5,              /* "BMarkVars" */
    CPDV_BENCH_STRINGS = 6,      /* "BMarkStrings" */
    CPDV_MTM_ONLY = 7,           /* "MtmOnlyVars" */
    CPDV_COUNT = 8
};

/* The method body of a column added by a query, owned by the node pool. */
struct ComputedSource {
    int32_t length;             /* bytes of text */
    char*   text;               /* not terminated; null when length is 0 */
};

/* The row being evaluated, as the query-value functions read it. */
struct ComputeRowContext {
    const uint8_t* headers;     /* result headers of the row, or null */
    const double*  aggregates;  /* aggregated instrument values, or null */
    double         value;       /* the context value */
    int32_t        number;      /* the context int */
};

/* One 56-byte text descriptor of a character element of a data vector. */
struct ComputeString {
    int64_t  length;            /* its length */
    int64_t  length2;           /* the same */
    uint8_t* text;              /* its place */
    uint64_t zero[4];
};
static_assert(sizeof(ComputeString) == 56);

/*
** The computed-column table of a node (NodeState::computed) with its
** compute program; zero-filled from the node pool on first use, every
** array the node pool's.
*/
struct ComputedColumns {
    int32_t  count;             /* columns: the run's own first, then the added ones */
    int32_t  added;             /* columns added by queries (the last ones) */
    NameInfo* desc;             /* per column: name, kind (1 numeric), attr[0] length, attr[1] buffer offset */
    uint8_t* flags;             /* per column: COMPCOL_* and the other bits as given */
    ComputedSource* sources;    /* per added column */
    int32_t* rowOffsets;        /* per column: its offset in the computed part of a result row */
    int32_t  rowOffsetCount;    /* entries of rowOffsets */
    int32_t  rowLength;         /* bytes of the computed part of a result row */
    uint8_t* buffer;            /* the compute buffer ("ComputedOutVars") */
    int32_t  bufferLength;
    MethodSpec** methods;       /* per column: the method that computes it, null until generated */
    int32_t  methodCount;       /* entries of methods */
    uint8_t  regen;             /* 1: the compute program must be generated again */
    uint8_t  reserved[3];
    /* classification: the class variables of the node's queries and their value record */
    const NameInfo* classVars;  /* kind 1 numeric with attr[0] its length, else character */
    int32_t  classCount;
    uint8_t* classBuffer;       /* "CCVars", made once on first use */
    int32_t  classLength;
    /* aggregated instrument variables (set by the Captain's query code) */
    const int32_t* aggrIndexes; /* per variable: its index among the node's position variables */
    int32_t  aggrCount;
    int32_t  aggrPlaces;        /* 8-byte places of an aggregate record */
    int32_t  aggrCube;          /* logical cube whose block of aggrCount places the named variables read */
    /* the current query, as the query code sets it before its rows */
    int32_t  queryKind;
    const int32_t* queryClassIndexes; /* per class variable; -2 everywhere is the top row */
    const StatsSelection* selection;
    /* top-level copies of the portfolio row */
    uint8_t* topHeaders;
    int64_t  topHeaderCap;
    double*  topAggregates;
    int64_t  topAggrCap;
    ComputeRowContext row;      /* the row being evaluated */
    /* the compute program */
    CmpExecutor* executor;      /* rebuilt by every generation */
    void**   runtime;           /* the andrith instance */
    const DvxApi* api;          /* the compiler's operation table */
    DvxPdv*  pdv[CPDV_COUNT];
    void*    pdvData[CPDV_COUNT]; /* the data addresses of a row's run */
    ComputeString* colStrings;  /* per character column, into the compute buffer */
    int32_t* colStringColumns;  /* the column of each */
    int32_t  colStringCount;
    ComputeString* classStrings;/* per character class variable, into the classification buffer */
    int32_t  classStringCount;
    ComputeString* benchStrings;/* per character benchmark variable, re-pointed per row */
    int32_t* benchOffsets;      /* their offsets in a benchmark record */
    int32_t  benchStringCount;
    int32_t  benchRecordLength;
    uint8_t  one[8];            /* the one-place data of the short vectors */
    char     listFile[1024];    /* the code listing's file (narrow), empty when none */
    uint8_t  listWrite;         /* the listing is written */
    uint8_t  listKeep;          /* the generated code is kept */
    uint8_t  reserved2[6];
    int64_t  generations;       /* compute programs generated */
    uint64_t queryThread;       /* debug builds: the one thread that evaluates rows (0 before the first) */
};

/* The node's table, made zero-filled on first use (null without memory). */
ComputedColumns* computedColumnsOf(NodeState* ns);
/* 1 when the node has computed columns: the run's own (its table then made on first use) or added ones. */
bool HasComputedColumns(const NodeState* ns);

/* A fresh utility file's name for generated code into out (1024 bytes): its length, or 0 and empty. */
int32_t CodegenUtilityFileName(NodeState* ns, char* out);

/*
** What the two programs of computed methods (the compute program here and
** the computed roll-up units' program) take from the loader alike.
*/
/* The environment's COMPUTED method of a descriptor's name, or null. */
MethodSpec* ComputedEnvMethod(NodeState* ns, const NameInfo& d);
/* The method runtime of the loader with the node in its node word (set when empty), or null. */
void** ComputedMethodRuntime(NodeState* ns);
/* 1 when the loader's hidden-methods word is set: a stored method's source is protected. */
bool ComputedSourcesHidden(const NodeState* ns);
/*
** The run's own columns of t (all but the added ones) loaded onto executor
** from the stored program: the loader's image, else the run's metadata.
** 0, also when there is nothing to load; 1 when they cannot be loaded.
*/
int32_t LoadStoredComputedMethods(NodeState* ns, CmpExecutor* executor, const ComputedColumns* t);

/*
** Add a column (source text, descriptor, flag byte), or with validate
** check one and leave the table as it was. A name already used (compared
** case-blind) answers 2; validating an added column's name checks its
** new definition as a trial update. 0, 2, 0x803FC002 or the generation's
** status (a failed generation removes the column again).
*/
QovStatus AddOrValidateComputedColumn(NodeState* ns, const ComputedSource* source, const NameInfo* desc,
                                      uint8_t flag, int32_t validate);
/*
** Replace added column index (0 .. added - 1, the caller checks it) by a
** new descriptor and text, keeping its offset. 2 when the name belongs to
** another column; a trial, or a failed generation, restores the old
** definition. 0, 2 or the generation's status.
*/
QovStatus UpdateComputedColumn(NodeState* ns, int32_t index, const NameInfo* desc, int32_t textLength,
                               const char* text, int32_t trial);
/*
** Delete the added column named name (case-blind); a name length of 0
** deletes every column, the run's own too. -1 when not found or no
** backup can be had; a failed generation restores the table from its
** backup and generates again, answering that status.
*/
QovStatus DeleteComputedColumn(NodeState* ns, const char* name, int32_t nameLength);

/* Address of column index's value (element for a per-scenario column) in a result row, or null. */
uint8_t* GetComputedVarAddr(NodeState* ns, uint8_t* row, int32_t index, int32_t element);
/* The character length of a column; -1 for a numeric one or an index out of range. */
int32_t GetComputedVarLength(NodeState* ns, int32_t index);
/* The classification buffer of the class variables, once; 0 or 0x803FC002. */
QovStatus CreateClBuffer(NodeState* ns);

/*
** Evaluate the computed columns of one result row on slot 0 of the
** compute executor: roll-up columns come from the input row, the others
** are computed into the output row (per-scenario columns once per added
** scenario in STRESS runs). 0 or 0x803FC002. One thread at a time.
*/
QovStatus ComputeColumns(NodeState* ns, void* caller, int32_t headerCount, const uint8_t* bench,
                         const double* aggregates, const uint8_t* headers, double contextValue, int32_t contextInt,
                         const uint8_t* inRow, uint8_t* outRow);

uint8_t qovrskGetNeedToRegenComputedMethods(NodeState* ns);
void qovrskSetNeedToRegenComputedMethods(NodeState* ns, int32_t flag);

/*
** Build the compute program when a column changed (or no method table
** exists): the environment's COMPUTED methods of the run's own columns,
** one wrapped method per added column, parse, data vectors, code and the
** slots' links. 0; 1 when "_ScenarioName_" cannot be declared;
** 0x803FC002; 0x803FC009 with the failing step's message.
*/
QovStatus GenerateComputeProgram(NodeState* ns);
/* The computed part of result rows and the compute buffer; 0 or 0x803FC002. */
QovStatus InitComputedColumns(NodeState* ns);
/* The computed part of stress rows (per-scenario columns once per added scenario); 0 or 0x803FC002. */
QovStatus InitComputedColumnsStress(NodeState* ns);

/* End the compute executor (the node's clean-up); the table goes with the node pool. */
void ComputedColumnsRelease(NodeState* ns);
