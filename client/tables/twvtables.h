/*
** The query result tables of the client procedure: the output-table slots
** with their shared column conventions, row writes, closing, registration
** and sorting (twvtabslot.cpp), the statistics tables SIMSTAT and
** SIMSTATTRANS (twvsimstat.cpp), the exposure measures EXPMEAS
** (twvexpmeas.cpp), the checks of the transposition options
** (twvtranspose.cpp) and the data sets the grid streams (twvdsrecv.cpp).
** Called by the front end, the grid client and the query loop.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "grid/control/ostrelrows.h"
#include "qov/tables.h"

/* ------------------------------------------------------------ Slots */

/* Output-table slots: the number naming one output table of a run. */
enum TwvOutputSlot : int32_t {
    TWV_OUT_SUMMARY = 0,
    TWV_OUT_BASECELL = 1,
    TWV_OUT_INSTVALS = 2,
    TWV_OUT_SIMVAL = 3,
    TWV_OUT_SIMSTAT = 4,
    TWV_OUT_SIMSTATTRANS = 5,
    TWV_OUT_SCENDATA = 6,
    TWV_OUT_SIMDENS = 7,
    TWV_OUT_SIMRFIM = 8,
    TWV_OUT_SIMSTATE = 9,
    TWV_OUT_ALLSCORE = 10,
    TWV_OUT_ALLPRICE = 11,
    TWV_OUT_STATES = 12,
    TWV_OUT_CUBEINFO = 13,
    TWV_OUT_SENS = 14,
    TWV_OUT_MANIFEST = 15,
    TWV_OUT_DETAILS = 16,
    TWV_OUT_PORTCOLINFO = 17,
    TWV_OUT_FILTERDUPCHK = 18,
    TWV_OUT_CASHFLOW = 21,
    TWV_OUT_ALLMITIGATION = 22,
    TWV_OUT_ALGAPS = 23,
    TWV_OUT_SCENSTATES = 26,
    TWV_OUT_EXPMEAS = 27,
    TWV_OUT_TMXBALANCE = 28,
    TWV_OUT_DVAR = 29,
    TWV_OUT_SCENTRANS = 30,
    TWV_OUT_QUADS = 31,
    TWV_OUT_OBJMSGDS = 32,
    TWV_OUT_SIMVAL2 = 33,
};
inline constexpr int32_t TWV_OUT_SLOTS = 34;
static_assert(RGRD_OUTPUT_TABLES == TWV_OUT_SLOTS);

/* True when slot names a table (19, 20, 24, 25 and numbers outside 0..33 do not). */
bool twvSlotNamesTable(int32_t slot);
/* True for the slots whose columns the writers declare (variable list and row-output record). */
bool twvSlotHasList(int32_t slot);
/* True for the slots registered as holding values pre-aggregated by their class columns: 0, 4, 5, 27, 29. */
bool twvSlotPreAggregated(int32_t slot);
/*
** The place of the slot's open table handle in the state record: the
** grid client's output references for the data sets it streams (INSTVALS,
** CASHFLOW, ALLMITIGATION, ALLPRICE, ALLSCORE, SCENTRANS, SIMVAL2,
** OBJMSGDS), openOutputTables otherwise; null for a slot naming no table.
*/
void** twvSlotHandle(RGRDStr* state, int32_t slot);
/* The slot's bridge switch (the data-set slots only; 0 for the others). */
bool twvSlotForBridge(const RGRDStr* state, int32_t slot);
/* The output data-set type a data-set slot's table is handed to the bridge under; -1 for the other slots. */
int32_t twvSlotDataSetType(int32_t slot);

/* ------------------------------------------------------ Work state */

/* Statistics output row: 54 doubles per statistics result (element i feeds descriptor i). */
inline constexpr int32_t TWV_STAT_ROW = 54;
/* Elements of the statistics output row. */
inline constexpr int32_t
    TWV_SE_NINST = 0,
    TWV_SE_NMISSING = 1,
    TWV_SE_RESULT = 2,
    TWV_SE_ANALYSIS = 3,
    TWV_SE_PART = 4,
    TWV_SE_BASEDATE = 5,
    TWV_SE_SIMTIME = 6,
    TWV_SE_SIMHORIZON = 7,
    TWV_SE_DATE = 8,
    TWV_SE_BASEVALUE = 9,
    TWV_SE_NREP = 10,
    TWV_SE_N = 11,
    TWV_SE_MTM = 14,
    TWV_SE_EXPOSURE = 15,
    TWV_SE_ALPHA = 16,
    TWV_SE_VAR = 17,
    TWV_SE_VARPCT = 18,
    TWV_SE_CONTVAR = 19,
    TWV_SE_MARGVAR = 20,
    TWV_SE_COMPVAR = 21,
    TWV_SE_VARWO = 22,
    TWV_SE_ESWO = 23,
    TWV_SE_ES = 24,
    TWV_SE_CONTES = 25,
    TWV_SE_VAR_L = 26,
    TWV_SE_VAR_U = 27,
    TWV_SE_VARPCT_L = 28,
    TWV_SE_VARPCT_U = 29,
    TWV_SE_TAILINDEX = 30,
    TWV_SE_VAREVT = 31,
    TWV_SE_CONDEL = 32,
    TWV_SE_MEAN = 33,
    TWV_SE_STD = 34,
    TWV_SE_SKEWNESS = 35,
    TWV_SE_KURTOSIS = 36,
    TWV_SE_MIN = 37,
    TWV_SE_MEDIAN = 38,
    TWV_SE_MAX = 39,
    TWV_SE_EXPIRE = 40,
    TWV_SE_ALERT = 41,
    TWV_SE_INCVAR = 42,
    TWV_SE_INCES = 43,
    TWV_SE_Q1 = 44,
    TWV_SE_Q3 = 45,
    TWV_SE_OUTVAR = 46,
    TWV_SE_BUCKETDATE = 47,
    TWV_SE_CE = 48,
    TWV_SE_PFE = 49,
    TWV_SE_EE = 50,
    TWV_SE_EPE = 51,
    TWV_SE_EEE = 52,
    TWV_SE_EEPE = 53;
static_assert(TWV_SE_EEPE == TWV_STAT_ROW - 1);

/* Bytes of the result name SIMSTAT and DVAR show (blank-filled, no terminator). */
inline constexpr int32_t TWV_RESULT_NAME = 89;
/* Bytes of the current sub-cube name ("CubeName"). */
inline constexpr int32_t TWV_CUBE_NAME = 256;

/* One declared slot: its variable list and row-output record, and the row buffers its columns are bound to. */
struct TwvSlotDecl {
    XoVarList* vars;              /* variable list, null until the first row */
    XoRow*     row;               /* 96-byte row-output record, null until the first row */
    double*    values;            /* the writer's bound doubles (per output variable and the like), or null */
    uint8_t*   bytes;             /* the writer's bound bytes (computed columns, row images), or null */
};

/* One gap output variable of ALGAPS: its leg, bucket date and value. */
struct TwvGapEntry {
    const char*   leg;            /* the leg name, in the variable's name */
    int32_t       legLength;      /* its bytes */
    double        bucketDate;     /* the bucket's date, missing without cash-flow buckets */
    const double* value;          /* the variable's element of SUMMARY's value buffer */
};

/* Bytes of the ALGAPS row image: DATE at 0, the two amounts at 8 and 16, CashflowName (32 and a NUL) at 32. */
inline constexpr int32_t TWV_GAP_ROW = 65;

/*
** The tables' part of the procedure state (state->queryTableState), made
** on first use from the procedure pool. The query loop fills the current
** result fields before it calls a writer; the writers bind columns to them.
*/
struct TwvTableWork {
    TwvSlotDecl slots[TWV_OUT_SLOTS];     /* per slot; unused for slots without a list */
    /* Shared column conventions */
    XoVarDesc* statDescs;                 /* TWV_STAT_ROW statistics column descriptors, built once */
    int32_t    statToDesc[STATS_BUILTIN]; /* built-in statistic -> descriptor index, -1 none */
    int32_t    sortCount;                 /* sort-key list: keys in use (at most 5) */
    int32_t    sortKeys[5];               /* 1-based column numbers */
    const char* instIdValue;              /* the instrument-identifier column's value, or null */
    int32_t    instIdLength;              /* its length */
    char       lastInstId[256];           /* last identifier written, blank-filled */
    /* Current result fields (the query loop fills them) */
    double     statRow[TWV_STAT_ROW];     /* the statistics output row the columns read */
    char       resultName[TWV_RESULT_NAME]; /* rebuilt for every statistics row */
    double     cubeNumber;                /* current sub-cube number, 1-based ("CubeNumber") */
    char       cubeName[TWV_CUBE_NAME];   /* current sub-cube name, blank-padded ("CubeName") */
    int32_t    skipLeadingTotals;         /* SIMSTAT, SIMSTATTRANS, DVAR: skip rows at the total level */
    int32_t    skipLeadingSummary;        /* the same for SUMMARY */
    /* SIMSTATTRANS gathering row */
    double*    gather;                    /* element 0 marks data; the others bound to columns */
    int32_t    gatherLength;              /* doubles of gather */
    double     gatherCube;                /* in a comparison: the gathered row's sub-cube number ("CubeNumber") */
    char       gatherCubeName[TWV_CUBE_NAME]; /* and its name ("CubeName") */
    int32_t    userStatCount;             /* user statistics of the SIMSTAT declaration */
    double*    userStats;                 /* their values, bound to the user-statistic columns */
    /* SUMMARY and ALGAPS */
    double     summaryRow[23];            /* the summary row as received */
    double     baseDate;                  /* SUMMARY's BaseDate */
    TwvGapEntry* gaps;                    /* one per gap output variable, rebuilt when ALGAPS is declared */
    int32_t    gapCount;                  /* entries */
    int32_t    alTypeOffset;              /* the ALtype class variable's place in the class-value text, -1 none */
    int32_t    alTypeLength;              /* its bytes */
    /* value tables (SIMVAL, BASECELL, SIMDENS, SIMRFIM) */
    double     instCount;                 /* "NInst" of a value row */
    double     resultNumber;              /* "ResultNumber" */
    double     timeNumber;                /* "SimulationTime" */
    double     replication;               /* "SimulationReplication" */
    double     rowDate;                   /* "_date_" */
    double     instNumber;                /* BASECELL "InstNumber" */
    double     stateNumber;               /* BASECELL "StateNumber" */
    double     analysisNumber;            /* BASECELL "AnalysisNumber" */
    char       analysisName[32];          /* "ResultName" of SIMVAL, SIMDENS, SIMRFIM; BASECELL "AnalysisName" */
    char       resultSetName[32];         /* BASECELL "ResultSetName" */
    /* DVAR: the risk-factor list, built once per run */
    int32_t dvarCount;         /* risk-factor columns (0 or less: none) */
    double* dvarValues;        /* dvarCount values, bound to the risk-factor columns */
    int32_t** dvarMaps;        /* per cube of the rows: factor k -> its column, or null */
    int32_t dvarMapCount;      /* entries of dvarMaps */
    const NameInfo* dvarNames; /* the columns' names, dvarCount entries */
    char dvarAnalysis[32];     /* DVAR "AnalysisName" of the row, blank-filled */
    /* the driver expansion table (its handle is the price setup's drvGrpTable) */
    TwvSlotDecl driverTable;
    /* INSTVALS of a PRICE run: where the positions' second reading stands (the reader's pass and count) */
    int32_t instValsPass;
    int32_t instValsRead;
};

/* The tables' work state, made on first use; no memory ends the procedure with 1016. */
TwvTableWork* twvTableWork(RGRDStr* state);

/* ---------------------------------------------------- Conventions */

/*
** Fill one column descriptor: name (not copied), label of message number
** of group 975 (labelGroup 1) or 598 (anything else), none when number is
** below 1, copied into pool when one is given; type 1 numeric or 2
** character with length and charLength; format from the risk environment's
** variable of the column's name when state is given and it has one,
** otherwise the default (width, decimals or flag -1 left unset).
*/
void setupNamestr(RGRDStr* state, QOVPool* pool, XoVarDesc* d, int32_t labelGroup, int32_t labelNumber,
                  const char* name, int32_t nameLength, const char* format, int32_t formatLength, int32_t length,
                  int32_t charLength, int32_t type, int32_t width, int32_t decimals, int32_t defaultFlag);
/*
** Declare one column per selected class variable (class-variable order of
** the selection, indexes outside the table skipped): numeric ones bound to
** their element of numericValues with "NLNUM" 12.5, character ones to
** their place in the class-value text; "InstID" or "Id" takes label 1021
** and becomes the instrument-identifier column. *counter grows per column.
*/
void addClassVarsToXV(RGRDStr* state, XoVarList* vars, const double* numericValues, int32_t* counter);
/* Byte offset of class variable k in the class-value text (lengths of the variables before it). */
int32_t twvClassValueOffset(const RGRDStr* state, int32_t k);
/* Bytes of class variable k in the class-value text (8 for a numeric one). */
int32_t twvClassValueLength(const RGRDStr* state, int32_t k);
/* The class-value text (every class variable side by side), made on first use. */
char* twvClassValueText(RGRDStr* state);

/*
** Begin a slot's declaration: the row-output record (allocated once; no
** memory ends the procedure with 1016) and xvputi with count and 33. The
** variable list, or null when the host refused (the slot's table is then
** closed without notes).
*/
XoVarList* twvBeginDeclaration(RGRDStr* state, int32_t slot, int32_t count);
/* The slot's value buffer made anew for count doubles; no memory ends the procedure with 975/25 and 1016. */
double* twvSlotValues(RGRDStr* state, TwvSlotDecl& slot, int64_t count);
/*
** End a slot's declaration with xvpute; a refusal prints the host's text,
** message 3052 with tableName and closes the table without notes. True
** when the slot is declared.
*/
bool twvEndDeclaration(RGRDStr* state, int32_t slot, const char* tableName);
/* Write one row of a declared slot from its bound places; a failed row is reported and the run goes on. */
void twvWriteRow(RGRDStr* state, int32_t slot);

/*
** Close the slot's table: register it when the run has a metadata
** connection (pre-aggregated for slots 0, 4, 5, 27, 29; the note first for
** slot 32), the host's note, xoclose. forgetHandle empties the handle,
** forgetList the declaration. Nothing for a slot naming no table or an
** empty handle.
*/
void TwvCloseDataset(RGRDStr* state, int32_t slot, int32_t forgetHandle, int32_t forgetList);
/* Gives back a declaration's variable list and row buffers (the table stays open). */
void TwvReleaseSlotDecl(RGRDStr* state, TwvSlotDecl& d);
/* Close the open table *table with the host's notes off and clear the handle; nothing when none is open. */
void TwvCloseDSNoNotes(void** table);
/* Sort the table in place by the sort-key list when its library is of the base engine. */
void TwvSortDataset(RGRDStr* state, XoTable* table);

/*
** Declare a numeric column bound to place: label of message number of
** group 975 (none below 1), default format (null: none; width or decimals
** -1 left unset) with the default-format flag when flag is 1; the
** environment's format for the name replaces it. *counter grows by one.
*/
void twvNumberColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t label, const char* format,
                     int32_t width, int32_t decimals, int32_t flag, const double* place, int32_t* counter);
/*
** Declare a character column of length bytes (at least 1) bound to text,
** label of message number of group 975; textLength: the character length
** is the length too (otherwise 0). *counter grows by one.
*/
void twvTextColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t label, const char* text,
                   int32_t length, bool textLength, int32_t* counter);
/* A NUL-terminated pool copy of length bytes of text (a column name); no memory ends the procedure with 1016. */
const char* twvPoolName(RGRDStr* state, const char* text, int32_t length);
/* True for a joined cube of a COMPARISON join (the joined-cube flag set, join kind 2). */
bool twvComparisonJoin(const RGRDStr* state);
/*
** The record of logical cube cube (0-based) of a comparison join, whose
** rows carry their own horizons, replications and names; null outside a
** comparison or for a cube the join does not have.
*/
const TwvCubeRecord* TwvComparisonCube(const RGRDStr* state, int32_t cube);
/*
** The number of the first result row horizon of logical cube cube in a
** comparison (0 outside one): the grid gives every cube at least one, so a
** cube without horizons takes one too.
*/
int32_t TwvComparisonFirstHorizon(const RGRDStr* state, int32_t cube);
/*
** The index among the joined cube's stored horizons (dates, numbers,
** labels) of horizon local (from 0) of logical cube cube of a comparison,
** from the cube's stored first horizon index; -1 when the cube has no
** horizons or not that many. Outside a comparison local itself.
*/
int32_t TwvComparisonStoredHorizon(const RGRDStr* state, int32_t cube, int32_t local);
/* True when a result row of cube cube (0-based) can be the run's: one of a comparison's cubes, else cube 0. */
bool TwvRunHasCube(const RGRDStr* state, int32_t cube);
/* CubeNumber (1111, F8.) and CubeName (256 characters, 1135), bound to number and name (TWV_CUBE_NAME bytes). */
void twvCubeColumnsAt(RGRDStr* state, XoVarList* vars, const double* number, const char* name, int32_t* counter);
/* The same columns bound to the current sub-cube's number and name. */
void twvCubeColumns(RGRDStr* state, XoVarList* vars, int32_t* counter);
/* The all-missing rule of an aggregate: some instruments, and every one of them without a value. */
bool twvAllMissing(const OSTREL_HEADERROW& header);
/* The VaR level a result was computed at: ALPHA=, or the grid's 0.05 when it was not given. */
double twvAlphaUsed(double alpha);
/* The leading-total skip of a table: true while every class-variable level is the total level -2 (then *flag stays). */
bool twvSkipLeadingTotal(const RGRDStr* state, int32_t* flag, const int32_t* levels);
/* True when the OUTPUT statement's horizon list leaves the row of horizon index h out. */
bool twvHorizonFiltered(const RGRDStr* state, int32_t h);
/* The label message number (group 975) of an output variable by its type code: 3, 5, 6, 7 give 1001 to 1004; others 0. */
int32_t TwvGetLabelNo(uint32_t type);

/* ------------------------------------------------ Statistics tables */

struct CrossClass;

/*
** One SIMSTAT row for a statistics result: header as received, the class
** level indexes (-2 the total level), the numeric class values, the 54
** statistics output elements and the user-statistic values.
*/
void TwvSimStatDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels,
                  const double* classValues, const double* stats, const double* userStats);
/* SIMSTATTRANS: mode 1 gathers one result into the crossing's wide row, mode 2 writes the crossing. */
void TwvSimStatTransDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels,
                       const double* classValues, const double* stats, int32_t mode);
/*
** EXPMEAS: one row for a statistics result of the run's exposure variable
** (type code 6, or 16 with _ADJEXPOSURE_), with its exposure measures;
** other results write nothing. Runs without market states (175) and
** STRESS and PORTQUERY runs (448) close the table instead.
*/
void TwvExpMeasDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels, const CrossClass* rec,
                  const double* classValues, const double* stats);
/* Build the statistics column descriptors once: 0 when they exist or were built, -1 without memory. */
int32_t setupNamestrsForSimStat(RGRDStr* state);
/* Declare a column from descriptor e of the statistics column descriptors, bound to place. */
void twvStatColumn(XoVarList* vars, const TwvTableWork& w, int32_t e, const void* place, int32_t* counter);
/*
** Declares count SIMSTATTRANS columns from statistics descriptor e of
** descs, column i bound to first[i]: named by the descriptor, "_" and
** numbers[i] (a horizon number), labelled by the descriptor's label,
** " for horizon " and that horizon's value with leading zeros to digits.
** With perCube set each column also carries its sub-cube subCubes[i]
** (named "..._<cube>_<number>", labelled "... for cube <cube>, horizon ...").
*/
void loop_col_def(RGRDStr* state, const XoVarDesc* descs, int32_t e, int32_t count, const int32_t* numbers,
                  int32_t digits, const double* first, int32_t perCube, const int32_t* subCubes);
/* Declare a numeric column of its own name with the label and default format of element e's descriptor. */
void twvStatOwnColumn(RGRDStr* state, XoVarList* vars, const char* name, int32_t e, const void* place,
                      int32_t* counter);
/* True when some cash-flow leg of the run has buckets (the BucketDate column). */
bool twvCashFlowBuckets(const RGRDStr* state);
/*
** The result name of a statistics row into the work state's buffer: "%3i. "
** of the analysis part, the analysis name (the row's sub-cube's under a
** comparison), ": ", "%i. " of the simulation time, the output variable's
** name, each a counted text of its stripped length within the 89
** blank-filled bytes.
*/
void twvStatResultName(RGRDStr* state, const double* row);
/*
** The checks of the statistics tables before a row: leading totals
** skipped, the no-market-states flag (175) and the STRESS and PORTQUERY
** kinds (448) close the table. False when no row is to be written.
*/
bool twvStatMayWrite(RGRDStr* state, int32_t slot, const char* tableName, const int32_t* levels);
/* The all-missing rule: Mean, Std, Min, Median and Max missing when no instrument of the aggregate has a value. */
void twvStatAllMissing(const OSTREL_HEADERROW* header, double* row);

/*
** The DVAR risk-factor list of the run, built once: the column count (the
** delta-normal cube's risk factors), their value array and the per-cube
** map of a row's factors to the columns. 0; 0x803FC002 without memory;
** 0x803FC009 after 975/3054 when a cube's factor has no column. A failed
** list is cleared, so that a later call builds it again.
*/
QovStatus TwvSetupDvarRfList(RGRDStr* state);
/*
** One DVAR row for a statistics result of a delta-normal cube: header as
** received, the class level indexes, the numeric class values, the 54
** statistics output elements and the row's risk-factor values (one per
** column of the list). The columns are declared on the first row.
*/
void TwvDVaRDS(RGRDStr* state, const OSTREL_HEADERROW* header, const int32_t* levels, const double* classValues,
               const double* stats, const double* rfValues);
/* The risk-factor values of a row of cube `cube` (its K values in the cube's order) placed into the list's columns. */
const double* TwvDvarPlace(RGRDStr* state, int32_t cube, const double* values, int32_t K);

/*
** Complete the transposition lists (variables, positions, horizons) of
** SIMSTAT_TRANSPOSE: 0 consistent; 1 a listed variable is no output
** variable (713); negative without memory (714).
*/
int32_t TwvHandleTransposeOptions(RGRDStr* state);

/* --------------------------------------------------- Summary tables */

/*
** SUMMARY and ALGAPS for one crossing of a statistics or values query:
** the class-variable level indexes (-2 the total level), the query
** record, the numeric class values, one VaR per output variable and the
** 23-double summary row. Rows are written at the first simulation time
** only, with the crossing's output-variable values (missing ones as 0).
*/
void TwvSummaryDS(RGRDStr* state, const int32_t* levels, const CrossClass* rec, const double* classValues,
                  const double* varByOutVar, const double* summary, double scenarioNumber);

/*
** SCENDATA for one crossing of a STRESS values query (its value row, and
** the crossing's values per output variable in the query loop): a row per
** reported output variable and state of every evaluated scenario, with
** the base case, the profit or loss and its percentage and return.
*/
void TwvScenDS(RGRDStr* state, const OSTREL_VALUEROW* row, int32_t translate, int32_t* unterminated);
/* The evaluation date of horizon h of a scenario with the horizon grid bl: the run's, the horizon's, or the base date. */
double TwvScenEvalDate(const RGRDStr* state, const struct ScenarioBaseline* bl, int32_t h);
/*
** The scenario states the grid sends after the states request into
** SCENSTATES: the vector bytes L (0: nothing follows), the count N, then
** the base case and each horizon of each scenario of the list, a row
** each, and the table closed. States the table cannot take (a closed or
** refused table, N other than the scenarios' states, vectors shorter than
** the market values) are read off the channel all the same. 0, 0x803FC009
** (after 975/3053 or 975/3054, or a failed read) or 0x803FC002.
*/
QovStatus TwvScenStatesDS(RGRDStr* state);

/*
** The market states the grid generated, after its announcement 8804
** (anything else ends the run with 3000 after 975/161): the base case's
** block (length 0: none), then a block per state up to a length of 0.
** SIMSTATE takes a row per state, STATES the base case too, with every
** variable's lags in columns of their own; both tables are closed at the
** end. Every block has the first one's length and holds the last column
** with its lags; a block that does not is read off the channel with the
** rest of the states and the result is 1 (also without memory), else 0.
** A negative length cannot be read past: the run ends with 1012.
*/
int32_t TwvStatesDS(RGRDStr* state);

/* ----------------------------------------------------- Value tables */

/*
** SIMVAL for one set of value rows (the loop's value buffers hold each
** output variable's values by replication): one row per replication of
** the row's cube, in replication order.
*/
void TwvSimValDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass* rec);

/*
** BASECELL for one crossing of a preliminary values query: its base-case
** row (at the first simulation time) and one row per market state; the
** instrument number goes up as the instrument identifier changes.
*/
void TwvBaseCellsDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass* rec);
/*
** INSTVALS of a query: declared on the first row (InstNumber, the
** position columns in a PRICE run, the class variables in a STRESS run,
** _date_, Value; sorted by InstNumber); a row per values row of
** simulation time 1, numbered in turn, with the run's base date and the
** first value variable's base value (the first state's in a STRESS run),
** missing when every instrument of the row is. A PRICE run reads its
** positions again, one per row, in the order the grid gives the rows.
*/
void TwvInstValDS(RGRDStr* state, const OSTREL_VALUEROW* row, const CrossClass* rec);

/* ------------------------------------------ Density and importance */

struct TwvDensityRow;
struct TwvRfimRow;
struct TwvRfStats;
struct TwvSensRow;

/* SIMDENS: one row for one point of a density, from the 15-double density record. */
void TwvSimDensDS(RGRDStr* state, const TwvDensityRow* row, const CrossClass* rec, const double* classValues,
                  const double* density, double alpha);
/*
** SIMRFIM: one row per ranked risk factor of an importance row, with its
** rank among the row's non-missing importances and the statistics of its
** changes at the row's horizon.
*/
void TwvSimRfimDS(RGRDStr* state, const TwvRfimRow* row, const CrossClass* rec, const double* classValues,
                  const TwvRfStats* stats);
/*
** PORTCOLINFO: the numeric rows (their bounds, Value blank, counts
** missing), then per character row one row per value with its two counts;
** columns named from the run's global position columns.
*/
void TwvColInfoDS(RGRDStr* state, int32_t characters, int32_t numerics, const OSTREL_COLINFO_CHAR* chr,
                  const OSTREL_COLINFO_DBL* dbl, const uint8_t* texts, const int32_t* counts);
/*
** DETAILS: one row per detail row of an answer (only the rows of its list
** when the quadratic table is open), a column per position column of the
** table's list; columns holds one block per global position column: rows
** doubles, or rows texts of the column's length.
*/
void TwvDetailsDS(RGRDStr* state, int32_t rows, const uint8_t* const* columns, const int32_t* kinds);
/*
** The details columns of list k (0 the position columns, 1 the quadratic
** ones) declared into vars, each bound to its slot of row (bytes long),
** with the template after the row filled with missing numbers and blanks.
*/
void addAllToXV(RGRDStr* state, XoVarList* vars, int32_t k, uint8_t* row, int64_t bytes);
/*
** The rows of one details answer that belong to list k written to table
** through vars (with QUADS open only the rows of kind k, else all).
*/
void dumpDetailsToDS(RGRDStr* state, int32_t rows, int32_t table, XoVarList* vars, int32_t k,
                     const uint8_t* const* columns, const int32_t* kinds);
/*
** FILTERDUPCHK: the grid's answer to the portfolio-filter duplicate check
** just sent, read whole whether the table is open or not: N (negative:
** 975/832 and nothing more), then per position its 256-character InstID
** and a byte per checked filter; a row each with NFilters, the filters it
** passes, and 1 or 0 per filter.
*/
void TwvPortfDupCheckOutDS(RGRDStr* state);
/*
** TRANSMATBALANCEDATA: one balance stream of the grid, read whole whether
** the table is open or not: M, S and Q, then per matrix its name, its K
** state names and V values (V <= S, K <= Q, names of at most 32; else
** 975/5214 and 1012). A row per from-state and to-state of the first K x K
** values, a balance below 2^-53 written as 0; then the table is closed and
** its slot forgotten.
*/
void TwvTmxBalDS(RGRDStr* state);
/*
** The driver expansion table of a STRESS run (state->priceSetup.drvGrpTable,
** nothing when it is not open): per driver of the risk environment a row
** per further driver, per risk factor (and per element of a risk-factor
** array of that name), per instrument variable of the grid's expansion with
** a row per risk factor it expands to (one with RISKFACTOR blank when it
** expands to none); a driver with none of these gives one row naming only
** it. Columns DRIVER, DRIVER2, INSTRUMENTVAR, RISKFACTOR, RFARRAY_ELEM,
** character 32, blank-padded. Outside STRESS runs the table is closed
** without notes. No memory for the row record ends the procedure with 1016.
*/
void TwvDriversGroupsRFDS(RGRDStr* state);
/*
** The driver expansion table's close at the end of a STRESS step: its
** column list and row record are given back, the table's notes written, the
** table registered with the store connection when there is one, closed and
** its handle forgotten. Nothing when it is not open.
*/
void TwvCloseDriversGroupsRFDS(RGRDStr* state);
/* QUADS: as DETAILS, on the quadratic position columns and the rows of their kind. */
void TwvQuadsDetailsDS(RGRDStr* state, int32_t rows, const uint8_t* const* columns, const int32_t* kinds);
/*
** SENS: declares its columns on the first row (the class variables,
** NInst, NMissing, AnalysisName, OutputVariable, Name, _type_, EvalDate,
** Value, the time column and one column per factor, named like their
** market-state variables), then writes row.
*/
void TwvSensDS(RGRDStr* state, const TwvSensRow* row, const CrossClass* rec);

/* ------------------------------------------- Data sets of the grid */

/* One BY column of a received data set. */
struct TwvByColumn {
    const char* name;             /* column name */
    int32_t     length;           /* its bytes */
};

/*
** Read one grid data-set stream into the slot's table: 0, 0x803FC009
** (refused stream, bad layout or channel failure) or 0x803FC002 (no
** memory). The stream is read to its end in every case but a channel
** failure.
*/
QovStatus HandleDataSetToClient(RGRDStr* state, int32_t slot, const TwvByColumn* by, int32_t byCount,
                                const char* tableName);
/*
** Confirm a data set the host bridge receives for the slot: the grid's
** word that the nodes write it; 0 or the failure status (the grid's
** journals read). The rows are not taken yet.
*/
QovStatus HandleDataSetToBridge(RGRDStr* state, int32_t slot, int32_t outputKind);
/*
** Have the bridge take the nodes' rows into the slot's table, called only
** after the grid's closing word said every node ended the table whole; a
** bridge that cannot ends the run (1012). 0 or the failure status.
*/
QovStatus TwvBridgeTakeRows(RGRDStr* state, int32_t slot, int32_t outputKind);
/* The per-type receivers at the points where the grid streams their data sets. */
QovStatus HandleAllPriceDataSet(RGRDStr* state);
QovStatus HandleInstValDataSet(RGRDStr* state);
QovStatus HandleCashFlowDataSet(RGRDStr* state);
QovStatus HandleAllMitigationDataSet(RGRDStr* state);
QovStatus HandleScenTransDataSet(RGRDStr* state);
QovStatus HandleObjMsgDsDataSet(RGRDStr* state);
/* The ALLSCORE stream after the grid's announcement (8805), sorted by CptyId and StateNumber: 0 or its status. */
QovStatus TwvScoreDS(RGRDStr* state);
QovStatus HandleSimVal2DataSet(RGRDStr* state);
