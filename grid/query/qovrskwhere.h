/*
** The filters of a Captain's query: collateral positions, the portfolio
** filter's marks, the level filters of the class variables and the WHERE
** clause compiled by the host's WHERE compiler, written into the cubes'
** sub-portfolio levels and pass counts. The query loop calls it before the
** query run.
*/
#pragma once

#include <cstdint>

#include "grid/query/qovrskq.h"
#include "qov/ext/qovcmpewh.h"

/* The level filter of one class variable: a nonzero byte removes that level. */
struct LevelMask {
    const uint8_t* bytes;       /* indexed by level number, null: the variable is not filtered */
    int32_t length;             /* bytes of the mask */
    int32_t identity;           /* 1: an identity filter, whose levels beyond the mask are removed */
};

/* The WHERE clause of the queries. */
struct WhereCtx {
    QovcmpewhExt* ext;          /* "qovcmpewh" */
    QovcmpewhExpr* expr;        /* the compiled clause */
    uint8_t* used;              /* per class variable: the clause names it */
    uint8_t* record;            /* the evaluation record */
    int64_t  recordSize;
    int32_t  status;            /* 0 after a successful compile, else the failing status */
    int32_t  encoding;
    int32_t* offsets;           /* per class variable: its place in the record */
};

inline constexpr QovStatus TWVS1_CCWHERE_NOMEM   = 0x84BFF9C4u;
inline constexpr QovStatus TWVS1_CCWHERE_PARSE   = 0x84BFF9C5u;
inline constexpr QovStatus TWVS1_CCWHERE_RESOLVE = 0x84BFF9C6u;

/*
** Levels -2 (removed) or -1 (kept) for every addend of the cubes numbered
** cube (every cube for -1) and their pass counts, each cube filtered by
** its own level filters when it has them, else by those of all cubes. The
** pass count of that cube or the sum over all; -1 when the level arrays
** cannot be allocated from pool.
*/
int32_t   ProcessFilters(QueryCubes* q, QOVPool* pool, int32_t cube);
/*
** Compiles text (null: no clause, a former one is cleaned) into the query
** engine's WHERE context made in pool, and makes the level keys the clause
** reads (CreateKeyLevsForWhere). 0; 0x803FC002; -1 when the compiler
** cannot be had; the compiler's status when the text does not parse or
** names what is not a class variable (the clause then removes everything).
*/
QovStatus SetWhereClause(QueryCubes* q, QOVPool* pool, QOVJournal* journal, const char* text, int32_t encoding);
/*
** The levels and level keys of every position class variable the compiled
** clause reads, made from the loaded cubes as the run's kind wants them
** (by position for a stress or portfolio query, by level key otherwise);
** the last step of a successful compile. 0, or 0x803FC002 when memory runs
** out; nothing without a clause or loaded cubes.
*/
QovStatus CreateKeyLevsForWhere(QueryCubes* q);
/*
** Detail marks of every position of the cubes with positions (-2 removed
** by collateral, the portfolio filter, a level filter of all cubes or the clause; -3 by
** the portfolio details filter; -1 kept), the marks made in pool on first
** use. The number kept, or -1 when the marks or an iterator cannot be had.
*/
int32_t   ProcessDetailFilters(QueryCubes* q, QOVPool* pool);
/*
** The step of qovrskccFilteredIterInit that walks the addends: over the
** cubes numbered cube (every cube for -1) each addend adds one row to its
** level of v in s, and one selected row unless a level filter's second
** bit or the WHERE clause leaves it unselected; a level filter's first bit
** on an addend's level leaves the addend out. The walker's status
** (QOV_S_BADARG for a variable outside the level key).
*/
QovStatus CountLevelRows(const QueryCubes* q, CCVarLevels* s, int32_t v, int32_t cube);
/* The clause for the current key of a level-key iterator. */
int32_t   ApplyWhereClause(const QueryCubes* q, const LevKey* keys);
/* The clause for the current addend's levels: 1 without a clause, 0 after a failed compile. */
int32_t   ApplyWhereClause2(const QueryCubes* q, const AddendIter* it);
/* Frees the clause and its context. */
void      CleanWhereClause(QueryCubes* q, QOVPool* pool);
/* Where class variable name sits in the evaluation record; -1 when no class variable has that name. */
int32_t   resolve_where_var(void* ctx, const char* name, int32_t len, QovcmpewhVar* out);
