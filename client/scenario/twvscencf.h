/*
** Scenario cash-flow and value-data objects of a client run: the state and
** the per-object readers (twvscencfread.cpp), the rows of one key turned
** into blocks and per-state arrays (twvscencfrows.cpp), and their transfer
** to the grid (twvscencf.cpp). Internal to client/scenario and its tests.
*/
#pragma once

#include <cstdint>

#include "client/front/twvenv.h"
#include "client/scenario/qovrscen.h"
#include "client/scenario/scencfkey.h"
#include "qov/tables.h"

using twvrec::ScenCfDesc;

/* The loader slot that gives the environment's scenario cash-flow specifications (count, first). */
inline constexpr int32_t SCEN_SLOT_SCENCF = 160;

/* Object kinds and key kinds of a reader. */
inline constexpr int32_t SCENCF_OBJ_CASHFLOW  = 1;
inline constexpr int32_t SCENCF_OBJ_VALUEDATA = 2;
inline constexpr int32_t SCENCF_KEY_POSITION  = 1;
inline constexpr int32_t SCENCF_KEY_CPTY      = 2;

/* Bound columns of a table (offsets in the row buffer, -1 absent). */
enum ScenCfColumn : int32_t {
    SCENCF_COL_KEY, SCENCF_COL_ANALYSIS, SCENCF_COL_SCENARIO, SCENCF_COL_VERSION, SCENCF_COL_HORIZON,
    SCENCF_COL_DATE, SCENCF_COL_REPLICATION, SCENCF_COL_TIME, SCENCF_COL_VALTYPE, SCENCF_COL_VALDATE,
    SCENCF_COL_AMOUNT, SCENCF_COL_COUNT
};

/* A scenario of a reader: its name (scenario-name width bytes), its lookup tail, the list link. */
struct ScenCfScenario;

struct ScenCfObjReader {
    ScenCfDesc*  spec;
    XoTable*     table;
    XoVarList*   binding;
    int32_t      active;              /* also the reporting flag */
    int32_t      objKind;             /* SCENCF_OBJ_* */
    int32_t      keyKind;             /* SCENCF_KEY_* */
    int32_t      random;              /* random access */
    int32_t      offsets[SCENCF_COL_COUNT];
    int32_t      widths[SCENCF_COL_COUNT];
    int32_t      rowBytes;
    uint8_t*     row;                 /* current row */
    uint8_t*     ahead;               /* look-ahead row */
    int32_t      aheadValid;
    int32_t      keyWidth, scenWidth, valTypeWidth;
    int32_t      horizonKind;         /* SCEN_HORIZ_* */
    int32_t      hasScen, hasRep, hasTime;
    int64_t      rowCount;            /* rows of the table */
    int64_t      nextRow;             /* sequential: the next row to read (1-based) */
    int64_t      firstRow;            /* random access: the key's first row */
    int32_t      keyRows;             /* rows of the current key */
    QoveavlTree* valTypes;            /* "ScencfValTypeLookup" */
    ScencfKeyNode* valTypeFirst;
    ScencfKeyNode* valTypeLast;
    int32_t      valTypeCount;
    QoveavlTree* keys;                /* "ScencfPosLookup" */
    int32_t      keyCount;
    ScenHorizLookup* lookup;
    ScenCfScenario* scenFirst;
    ScenCfScenario* scenLast;
    ScenCfScenario* spareScen;
    int32_t      scenCount;
    int32_t      pairCount;
    int32_t      totalStates;
    int32_t      maxKeyRows;
    int32_t      dblsPerRow;
    double*      block;               /* sequential block of the current key */
    int32_t      blockCap;            /* rows */
    int32_t      blockRows;           /* used rows */
    uint8_t*     stored;              /* row copies of the current key */
    int32_t      storedCap;
    int32_t*     stateOffsets;        /* random access: per state */
    int32_t*     stateCounts;
    int32_t*     ids;                 /* per used row (largest row count) */
    int32_t*     rowStates;           /* the first pass's state of every row of the key, -1 skipped */
    int32_t*     rowIds;              /* and its value-type id */
    double*      values;
    int32_t      placed;              /* rows placed for the current key */
    int32_t      problems;            /* reported row problems */
    char         libref[9];
    char         member[33];
};

struct ScenCfState {
    int32_t      count, cptyCount, posCount;
    QOVPool*     pool;                /* the reading buffers */
    QoveavlExt*  avl;
    int32_t      loadData;            /* LOADDATA given */
    int32_t      nameCount;           /* LOADDATA names (0: every object) */
    char       (*names)[33];
    int32_t*     tableFlags;          /* 1 a table follows the name, -1 none */
    char       (*tableNames)[42];     /* in order of appearance */
    int32_t      tableCount;
    ScenCfObjReader* readers;
};

/* The state of the run, or null. */
inline ScenCfState* TwvScenCfState(const RGRDStr* state) { return static_cast<ScenCfState*>(state->scenCf); }
/* The state, created zero-filled in the procedure pool when absent (none: the run ends with 1016). */
ScenCfState* TwvScenCfStateMake(RGRDStr* state);
/* The environment's specifications: their count and the first in *out. */
int32_t TwvScenCfSpecs(const RGRDStr* state, ScenCfDesc** out);

/* Reading (twvscencfread.cpp). */
int32_t openScenCf(RGRDStr* state, ScenCfDesc* spec, XoTable** out, char* libref, char* member);
void setupScenCfXV(RGRDStr* state, ScenCfObjReader* r);
void setupSeqAccessScenCfRead(RGRDStr* state, ScenCfObjReader* r);
void setupRandomAccessScenCfRead(RGRDStr* state, ScenCfObjReader* r);
int32_t UpdateScenHorizLkup(RGRDStr* state, ScenCfObjReader* r);
/* Total states of an object for the run's task (an unknown task: 2533 and -1). */
int32_t scenCfTotalStates(RGRDStr* state, const ScenCfObjReader* r);
/* The kind word of messages: "SCENARIO_CF" or "VALUEDATA". */
const char* scenCfKindWord(const ScenCfObjReader* r);
/* The row's horizon value: 0 present (*number, *date), 1 missing. */
int32_t scenCfRowHorizon(const ScenCfObjReader* r, const uint8_t* row, int32_t* number, double* date);
/* The stripped text of column c of row (its length in *length). */
const char* scenCfText(const ScenCfObjReader* r, const uint8_t* row, int32_t c, int32_t* length);
double scenCfNumber(const ScenCfObjReader* r, const uint8_t* row, int32_t c);
/* The row's value type added to the value-type tree (no list given): 0, or 1 without memory. */
int32_t scenCfAddValType(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row);
/* The row's problem report: note 2069 with the row number then number with args, at most five per reader. */
void scenCfReport(ScenCfObjReader* r, int64_t rowNumber, int32_t number, const char* fmt, ...);

/* Rows (twvscencfrows.cpp). */
int32_t getStateIdxSimRep(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber, int32_t* out);
int32_t getStateIdxScenName(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber,
                            int32_t* out);
int32_t advanceToNextKeyId(RGRDStr* state, ScenCfObjReader* r);
void readBlockRows(RGRDStr* state, ScenCfObjReader* r);
int32_t readNextKeyId(RGRDStr* state, ScenCfObjReader* r);
void setScenCfOffsets(RGRDStr* state, ScenCfObjReader* r);
void readScenCfDataForOneKeyId(RGRDStr* state, ScenCfObjReader* r);
