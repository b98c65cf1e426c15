/*
** The client query subsystem: the query records and their wire form
** (twvqryrec.cpp), QUERY statements into query chains (twvqrystmt.cpp),
** the hierarchy queries (twvqryhier.cpp), the query-session options
** (twvqryopts.cpp), the output-variable columns of rows (twvqryoutv.cpp)
** the query instrument variables (twvqryinst.cpp) and the computed
** columns (twvcompcols.cpp). Cross-class filters and the identity filter
** are in twvccfilt.h.
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/front/rgrdstr.h"
#include "grid/control/ostrelrows.h"

/* One pending query-stage statement (QUERY, or a late CROSSCLASSVARS). */
struct TwvPendingStmt {
    TwvPendingStmt* next;         /* next pending statement, or null */
    QovpStmtNode*   node;         /* the statement */
};

/*
** Keep a cross-class filter statement pending for its RUN group (merged
** with one for the same cube); slotMap gives its ten slots in handler order.
*/
void TwvHandleCCFilterStmt(RGRDStr* state, QovpStmtNode* node, const int32_t* slotMap);
/*
** The procedure's filter set and, from the procedure statement, the
** identities of "IDENTITY" (each held by the run's user) bound to the
** "IDENTITYDATA" table; non-zero is an exit code, after its message.
*/
int32_t TwvInitFilters(RGRDStr* state, QovpStmtNode* node);
/* Discard the pending cross-class filter statements (before a RUN group's or the QUIT's statements). */
void TwvRemoveCCFilterStmts(RGRDStr* state);
/* Free the query loop's computed-column buffers and prepare the computed columns again. */
void ResetComputedColumns(RGRDStr* state);

/* ================================================================ Query records */

/* Query kinds of a record (queryKind). */
enum : int32_t {
    TWV_QK_STATISTICS = 0,
    TWV_QK_VALUES     = 1,
    TWV_QK_DENSITY    = 2,
    TWV_QK_PREPASS    = 3,
    TWV_QK_RFIM       = 4,
    TWV_QK_DETAILS    = 5,
    TWV_QK_SENS       = 6,
    TWV_QK_COLINFO    = 7
};

/* Selection flags of a class variable in a record. */
inline constexpr int32_t TWV_SEL_ABSENT  = -2;   /* not in the query */
inline constexpr int32_t TWV_SEL_GROUPED = -1;   /* grouped over all its values */
inline constexpr int32_t TWV_SEL_VALUE   = 0;    /* restricted to the given value */

/* Positions of a record in its chain. */
enum : int32_t { TWV_CHAIN_ONLY = 0, TWV_CHAIN_FIRST = 1, TWV_CHAIN_MIDDLE = 2, TWV_CHAIN_LAST = 3 };

/*
** The client's query object: the 120-byte wire record first (sent as it
** stands, its reference words 0), then the per-class-variable arrays (one
** entry per class variable, procedure pool) and the chain link.
*/
struct CrossClass {
    OSTREL_CROSINFO rec;          /* 0: the wire record */
    const char*  stmtLabel;       /* label of the QUERY statement, or null */
    char**       keyCopies;       /* key values as given, NUL-terminated (numbers as text) */
    int32_t      ownsCopies;      /* 1: keyCopies texts were allocated one by one for this record */
    int32_t      chainPos;        /* TWV_CHAIN_* */
    CrossClass*  next;            /* next record of the chain */
    int32_t*     keyFlags;        /* selection flags TWV_SEL_* */
    double*      keyNumbers;      /* numeric key values sent */
    const char** keyTexts;        /* character key values sent (borrowed from keyCopies) */
};
static_assert(offsetof(CrossClass, rec) == 0);

/* A word of the record's set window and ordering (OSTREL_CQ_*). */
inline int32_t& twvCq(CrossClass* c, int32_t k) { return c->rec.words32[k]; }

/*
** A record from the procedure pool (or record cleared when given): flags
** -2, firstSet 1 and numSets -1, or the window and order fields of
** templ; stmtLabel from the statement's label. Null without class
** variables or memory.
*/
CrossClass* TwvInitCrossClass(RGRDStr* state, QovpStmtNode* stmt, CrossClass* record, const CrossClass* templ);
/* Free the key copies a record owns, then its keyCopies array. */
void TwvFreeCrossClass(RGRDStr* state, CrossClass* record);
/* Count nKeyVars and nGroupVars and fill the values to send; always 0. */
int32_t TwvQueryCheckClassVars(RGRDStr* state, CrossClass* record);
/*
** Write one query on the grid channel: 120, the record, N, N flags, each
** class variable's value, then the density record when given; the first
** query of a STRESS run waits for 8806. 0, a channel status, or 0x803FC009.
*/
QovStatus TwvSendQueryToGrid(RGRDStr* state, CrossClass* record, OSTREL_DENSINFO* density);
/*
** Read the key part after a result header into buffer (allocated when
** null): its K bytes and the converted doubles of the numeric variables.
** The buffer, or null with *status set (a read status, 0x803FC002 without
** memory, 0x803FC009 when K is not the key size of the record).
*/
void* TwvReceiveHeaderKeys(RGRDStr* state, CrossClass* record, void* buffer, QovStatus* status);
/* Text to double in the "en_US" locale; missing above 256 bytes or when it does not parse. Always 0. */
int32_t TwvChar2Double(RGRDStr* state, const char* text, int32_t length, double* out);
/* Blank width bytes and write the number in width 8 without decimals, "." last when it cannot be. Always 0. */
int32_t TwvDouble2Char(RGRDStr* state, char* buffer, int32_t width, double value);
/* Bytes before the first zero within maximum (flag 1), else maximum - 1 (flag 0). */
int32_t TwvQuerySafeStrLen(const char* text, int32_t maximum, int32_t* terminated);
/* The shared "en_US" locale, made on first use; null without a language service. */
QOVLocale* TwvQueryLocale(RGRDStr* state);
/* The standard missing value. */
double twvQueryMissing();
/* The query-session defaults of a new procedure state. */
void TwvQuerySessionInit(TwvQuerySession* s);

/* ============================================================ Query statements */

/* Keep a QUERY (or late CROSSCLASSVARS) statement in the pending list; ends with 1016 without memory. */
void TwvQueryStmtStore(RGRDStr* state, QovpStmtNode* node);
/* Pass 0: the CROSSCLASSVARS statements; pass 1: the QUERY statements. Handled ones leave the list. */
void TwvParseCurrentQueryStmts(RGRDStr* state, int32_t pass);
/* Append the chain of one QUERY statement to the current query chain. */
void TwvParseQueryStmt(RGRDStr* state, QovpStmtNode* node);
/* The set window of record from FIRSTSET= and NUMSETS=; several: the record ends a chain of several. */
void TwvQueryFirstNumSets(RGRDStr* state, QovpStmtNode* node, CrossClass* record, int32_t several);
/* The order fields of record from CUBENUM= and ORDERSETBY=. */
void TwvQueryOrderByParms(RGRDStr* state, QovpStmtNode* node, CrossClass* record);
/* Report an ordering variable that is not found, with the valid names. */
void printOrderOutvarParmError(RGRDStr* state, CrossClass* record, const char* name, int32_t length);
/* Append record at the tail of the current query chain. */
void twvQueryAppend(RGRDStr* state, CrossClass* record);
/* The QUERY statement's k-th class-variable name (empty past its end), and whether it has a value. */
std::string_view twvQueryStmtName(const QovpStmtNode* node, int32_t k);
bool twvQueryStmtHasValue(const QovpStmtNode* node, int32_t k);
/* The class-variable index of a queried name (CPTYID finds CounterpartyId); note 23 and 1008 when unknown. */
int32_t twvQueryKeyIndex(RGRDStr* state, std::string_view name);
/* 102, then the end with 1016. */
[[noreturn]] void twvQueryNoMemory(RGRDStr* state);

/* The hierarchy of the outputs when it has levels, else null. */
TwvHierarchy* twvQueryHierarchy(RGRDStr* state);
/* The chain of a _TREE_ or _ALL_ query under the hierarchy of the outputs. */
void TwvHierarchyTreeOrAllQuery(RGRDStr* state, QovpStmtNode* node);
/*
** The value positions of a query under a hierarchy: the statement's keys
** that are not levels, then one entry per level to the deepest named;
** *count the entries, *plain the non-level ones, *keys (when asked) the
** class-variable index of each entry. Ends with 1016 or 1008.
*/
int32_t* TwvSetupQueryForHierarchy(RGRDStr* state, QovpStmtNode* node, int32_t* count, int32_t* plain,
                                   int32_t** keys);
/* Tag -39 with the hierarchy of the outputs; 0, or 0x803FC009 when it cannot be sent. */
QovStatus TwvSendHierarchyOption(RGRDStr* state);
/* Tag -39 with no hierarchy (an empty name), for the queries that take none; 0. */
QovStatus TwvSendNoHierarchyOption(RGRDStr* state);

/* ============================================================ Session options */

/* Write the query-session options; 0, or 1 when the hierarchy option failed. */
int32_t TwvQuerySendOptions(RGRDStr* state);
/* Tag -19 and the portfolio columns; 0. */
int32_t TwvQuerySendPortCols(RGRDStr* state);
/* Tag -33: the query step's results written by the grid as the CUBE statement's results cube; 0 (failures exit with 1012). */
int32_t TwvQuerySendPersistRequest(RGRDStr* state);
/* The statistics selection of the batch, every byte 1 (kept in the state); null without memory. */
uint8_t* TwvInitSelectedStatsMap(RGRDStr* state, int32_t total, int32_t available);
/* Total and available counts of a selection; 38 without one. */
int32_t TwvGetNumTotalStats(const TwvStatsMap* map);
int32_t TwvGetNumSelectedStats(const TwvStatsMap* map);
/* User statistics: all, the active ones, and arrays of their names and labels (null when none). */
int32_t TwvGetNumUserStats(RGRDStr* state);
int32_t TwvGetNumUserStatsActive(RGRDStr* state);
const char** TwvGetUserStatNames(RGRDStr* state);
const char** TwvGetUserStatLabels(RGRDStr* state);
void TwvReleaseUserStatNames(RGRDStr* state, const char** names);
void TwvReleaseUserStatLabels(RGRDStr* state, const char** labels);
/* 100 a / |b|, missing where that would overflow or b is too small. */
double percent(double a, double b);

/* ======================================================= Output-variable columns */

/* The writers' output-variable buffer. */
struct TwvOutVarBuffer {
    int32_t  on;                  /* names and labels wanted */
    int32_t  nameWidth;           /* bytes of nameField */
    int32_t  labelWidth;          /* bytes of labelField */
    char*    labelField;
    char*    nameField;
    const int32_t*  nameLengths;  /* per output variable */
    const char* const* names;
    const uint32_t* types;        /* low byte: the type code */
};

/* Name, label and bucket value of a row's output variable. */
void setupOutVarsBuffer(RGRDStr* state, TwvOutVarBuffer* buffer, const OSTREL_HEADERROW* header, int32_t queryKind,
                        int32_t row, int32_t rows);
/* Horizon columns one result level carries. */
int32_t CalcNOutVarSetsPerLev(RGRDStr* state);
/* The logical cubes of a comparison (twvComparisonJoin, with its sub-cubes' records), else 0. */
int32_t TwvComparedCubes(const RGRDStr* state);
/* The five mitigation output-variable indexes, -1 when absent. */
void checkMitigationVars(RGRDStr* state);
/* The bucket-name trace (debug notes only). */
void TwvQueryDebugCfBucketNames(RGRDStr* state);

/* ============================================================ Sensitivities */

/*
** OUTPUT SENS=: the SENS table kept and the procedure's sensitivity
** request filled (STRESS runs only); nothing without the table.
*/
void TwvSensOutputStmt(RGRDStr* state, QovpStmtNode* node);

/* ======================================================== Instrument variables */

/* A new, built QryInstVars, or null without memory. */
TwvQryInstVars* TwvInitQryInstVars(RGRDStr* state);
/* The active list becomes the default list. */
void SetQryInstToDefault(RGRDStr* state);
/* OUTPUT INSTVARS=: the active list from the statement's names. */
void HandleQryInstVarsParm(RGRDStr* state, QovpStmtNode* node);
/* runGrid: the instrument-variable lists once per procedure (note 2081 and 1016 without memory). */
void TwvQueryInstVarsForRun(RGRDStr* state);

/* ============================================================ Computed columns */

struct TwvCompvarsSelection;

/*
** Choose and lay out the computed columns of the run's queries unless they
** are laid out already: the project's eligible computed variables that the
** COMPVARS selection admits (roll-ups first), then the accepted COMPUTEDCOL
** expressions. Messages for columns left out; 102 and exit 1016 without
** memory. Returns 0.
*/
int32_t PrepareComputedColumns(RGRDStr* state);
/* Whether the COMPVARS selection (null: none) admits the computed variable name. */
bool TwvCompvarsAdmits(const TwvCompvarsSelection* selection, const char* name);
/* Lay the received block out for a STRESS query: per-scenario columns take one value per scenario. */
void StressCalcComputedBufSize(RGRDStr* state);
/* Copy every column without per-scenario values from the received block into the row buffer. */
void TranslateNormalComputedVarsToDSBuf(RGRDStr* state);
/* Copy scenario s's value of every per-scenario column into the row buffer. */
void TranslateByScenComputedVarsToDSBuf(RGRDStr* state, int32_t scenario);
