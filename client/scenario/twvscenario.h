/*
** The client's scenario state: the scenario-analysis table's column
** binding, the perturbable targets (market variables, risk-factor arrays,
** groups and drivers), the scenarios read from the table with their
** perturbations and the baselines whose horizon grids they share.
** twvscenxv.cpp binds the table and builds the target tables,
** twvscenread.cpp reads the scenarios, twvscenlist.cpp frees them.
*/
#pragma once

#include <cstdint>

#include "calendar.h"
#include "client/front/rgrdstr.h"
#include "qovrskhash.h"

/* Change types of a perturbation. */
enum PerturbType : int32_t {
    SCEN_PERT_UNKNOWN  = 0,       /* also: a perturbation no longer applied */
    SCEN_PERT_VALUE    = 1,       /* the value replaces the market value */
    SCEN_PERT_ABS      = 2,       /* the value is added */
    SCEN_PERT_REL      = 3,       /* the market value times one plus the value */
    SCEN_PERT_STD      = 4,       /* a volatility shock */
    SCEN_PERT_ABS_TIME = 5,       /* ABS on the previous horizon's value */
    SCEN_PERT_REL_TIME = 6,       /* REL on the previous horizon's value */
};

/* Rules restricting a change to part of the portfolio. */
enum RuleType : int32_t {
    SCEN_RULE_INVALID  = -1,
    SCEN_RULE_NONE     = 0,
    SCEN_RULE_FILTER   = 1,
    SCEN_RULE_INSTID   = 2,
    SCEN_RULE_INSTTYPE = 3,
    SCEN_RULE_CPTYID   = 4,
    SCEN_RULE_CPTYTYPE = 5,
    SCEN_RULE_MITTYPE  = 6,
};

/* What a perturbation changes. */
enum PerturbTargetKind : int32_t {
    SCEN_TARGET_MARKET_VAR   = 201,
    SCEN_TARGET_ARRAY        = 202,
    SCEN_TARGET_GROUP        = 203,
    SCEN_TARGET_DRIVER       = 204,
    SCEN_TARGET_POSITION_VAR = 301,
};

/* Column roles of a scenario-analysis table, in the order they are bound and placed in the row buffer. */
enum ScenColumnRole : int32_t {
    SCEN_COL_SCENARIO = 0,
    SCEN_COL_VARIABLE,
    SCEN_COL_VALUE,
    SCEN_COL_TYPE,
    SCEN_COL_CHAR_VALUE,
    SCEN_COL_RULE_TYPE,
    SCEN_COL_RULE_VALUE,
    SCEN_COL_LABEL,
    SCEN_COL_LONGLABEL,
    SCEN_COL_HORIZON,
    SCEN_COL_DATE,
    SCEN_COL_INTERVAL,
    SCEN_COL_BASELINE,
    SCEN_COL_BASELINE_VERSION,
    SCEN_COL_SCENARIO_VERSION,
    SCEN_COL_SOURCE_NAME,
    SCEN_COL_SOURCE_VERSION,
    SCEN_COL_CAP,
    SCEN_COL_FLOOR,
    SCEN_COL_COUNT
};

/* Names are kept to 32 characters; a variable name is looked up in a buffer of 39 characters. */
inline constexpr int32_t SCEN_NAME_MAX     = 32;
inline constexpr int32_t SCEN_VARNAME_MAX  = 39;
inline constexpr int32_t SCEN_INTERVAL_TEXT = 64;

/* Loader slots of the scenario modules beside those the front end names. */
inline constexpr int32_t SCEN_SLOT_DYN_VOL     = 63;    /* (inst, name, length): the volatility entry */
inline constexpr int32_t SCEN_SLOT_RF_ARRAYS   = 55;    /* (inst, out first array, out count) */
inline constexpr int32_t SCEN_SLOT_EVAL_DATE   = 173;   /* (inst): the evaluation date */
inline constexpr int32_t SCEN_SLOT_DRIVERS     = 156;   /* (inst, out first driver): 0 when there are some */
inline constexpr int32_t SCEN_SLOT_FIND_DRIVER = 157;   /* (inst, name, length) */
inline constexpr int32_t SCEN_SLOT_FIND_FILTER = 159;   /* (inst, name, length) */

/* Which table a binding is for. */
inline constexpr int32_t SCEN_TABLE_ANALYSIS   = 0;
inline constexpr int32_t SCEN_TABLE_BASE_PERTS = 1;

struct Scenario;

/* The binding of one scenario-analysis (or base perturbation) table. */
struct ScenColumnBinding {
    XoTable*   table;                       /* the open table, or null: nothing bound */
    XoVarList* binding;                     /* the host's read binding */
    uint8_t*   row;                         /* the row buffer */
    int32_t    rowBytes;                    /* its size */
    int32_t    lengths[SCEN_COL_COUNT];     /* column length per role (0 absent) */
    int32_t    offsets[SCEN_COL_COUNT];     /* offset in the row per role, -1 absent */
};

/* A horizon grid shared by the scenarios naming it; freed with its last user. */
struct ScenarioBaseline {
    char      name[SCEN_NAME_MAX + 1];      /* NUL-terminated */
    char      version[SCEN_NAME_MAX + 1];   /* NUL-terminated, empty without one */
    Scenario* defining;                     /* the scenario whose own name made it, or null */
    int32_t   referenced;                   /* some row named it in its baseline column */
    int32_t   baseHorizon;                  /* a row gave horizon 0 or the reference date */
    int32_t   baseHorizonInserted;          /* set when the base horizon was inserted for sending */
    int32_t   hasInterval;                  /* interval below is valid */
    IntervalDesc interval;                  /* the interval horizon numbers use */
    char      intervalText[SCEN_INTERVAL_TEXT]; /* as given, blank-padded */
    int32_t   capacity;                     /* horizon slots allocated (starts at 1) */
    int32_t   horizonCount;                 /* horizons in use (starts at 1) */
    int32_t   horizonSetting;               /* a stored result's horizon setting, kept as read */
    int32_t*  horizonNumbers;               /* per horizon: its number, -1 when given by date */
    double*   horizonDates;                 /* per horizon: its date */
    int32_t   users;                        /* scenarios holding it */
    ScenarioBaseline* next;                 /* the state's baseline list */
};

/* One target variable of one scenario. */
struct ScenarioPerturbation {
    int32_t   valuePosition;                /* market variable: its slot in a market-state vector */
    int32_t   targetIndex;                  /* index within its kind */
    int32_t   targetKind;                   /* PerturbTargetKind */
    int32_t   changeType;                   /* PerturbType; 0 no longer applied */
    int32_t   capacity;                     /* elements of values, caps and floors */
    int32_t   ruleType;                     /* RuleType */
    double*   values;                       /* per horizon index */
    double*   caps;                         /* per horizon index; standard missing: none */
    double*   floors;                       /* per horizon index; standard missing: none */
    char*     changeText;                   /* NUL-terminated, or null */
    char*     ruleValue;                    /* NUL-terminated, or null */
    Scenario* scenario;                     /* owner */
    ScenarioPerturbation* next;             /* the scenario's list, in order of first row */
};

/* One scenario. */
struct Scenario {
    char      name[SCEN_NAME_MAX + 1];
    char      version[SCEN_NAME_MAX + 1];
    char*     label;                        /* or null */
    char*     longLabel;                    /* or null */
    char      sourceName[SCEN_NAME_MAX + 1];
    char      sourceVersion[SCEN_NAME_MAX + 1];
    ScenarioBaseline* baseline;             /* the horizon grid it uses (one hold) */
    int32_t   ownBaseline;                  /* its own name made the baseline */
    int32_t   perturbationCount;
    int32_t   positionPerturbationCount;    /* perturbations of position variables */
    int32_t   invalid;
    int32_t   key;                          /* the query server's identifier; 0 when read from a table */
    double stamp;                           /* the GUI's version stamp of its definition; 0 when read from a table */
    int32_t   deleteMark;                   /* the scenario lists' marks */
    int32_t   active;
    int32_t   listPosition;
    int32_t   outputExcluded;               /* left out of the scenarios for output */
    ScenarioPerturbation* first;
    ScenarioPerturbation* last;
    Scenario* next;
};

/* A member of a risk-factor group or driver, as collected before the index lists are built. */
struct ScenGroupMember {
    char      name[40];                     /* variable (kind 0) or array (kind 1) name */
    int32_t   kind;                         /* 0 market variable, 1 risk-factor array */
    ScenGroupMember* next;                  /* most recent first */
};

/* A risk-factor group or a driver. */
struct ScenGroup {
    char      name[SCEN_NAME_MAX + 1];
    int32_t   index;
    int32_t   memberCount;
    int32_t   namesOther;                   /* a driver naming other drivers */
    ScenGroupMember* members;
    int32_t*  memberIndexes;                /* ends with -1 */
    int32_t*  memberKinds;                  /* 201 or 202 per member; null without members */
    ScenGroup* next;                        /* creation order */
};

/* The groups or the drivers: by name, in creation order and by index. */
struct ScenGroupTable {
    QovRskHash* byName;
    ScenGroup*  first;
    ScenGroup*  last;
    int32_t     count;
    ScenGroup** byIndex;                    /* count records, by index */
};

/* Kind of a base portfolio perturbation. */
inline constexpr int32_t SCEN_BASE_PERT_KIND = 301;

/* One accepted row of the PORTFOLIOPERTURBATIONS table, in row order. */
struct BasePerturbation {
    int32_t  varIndex;                      /* position variable */
    int32_t  kind;                          /* SCEN_BASE_PERT_KIND */
    double   value;
    double   cap;                           /* missing when not given */
    double   floor;
    int32_t  changeType;                    /* PerturbType */
    int32_t  ruleType;                      /* RuleType */
    char*    charValue;                     /* NUL-terminated, or null */
    char*    ruleValue;                     /* NUL-terminated (a FILTER's expression), or null */
    BasePerturbation* next;
};

/*
** A result set of a reused stress cube, as its RESULTS object gives it: its
** name, value and two dates (relayed to the grid in that record's order)
** and its own scenario list, whose baselines give each scenario's horizons.
*/
struct ScenResultSet {
    char      name[SCEN_NAME_MAX + 1];      /* NUL-terminated */
    int32_t   value;                        /* the cube number: a COMPARISON join's sub-cube, else 0 */
    double    date1;                        /* the storing run's as-of date */
    double    date2;                        /* and its second date */
    uint8_t   firstFlag;                    /* the two stored flag bytes */
    uint8_t   secondFlag;
    int32_t   position;                     /* 0 for the first result set read */
    int32_t   horizonTotal;                 /* the horizons of its scenarios */
    int32_t   datedHorizons;                /* a stored horizon carries a date */
    int32_t   scenarioCount;
    Scenario* scenarios;                    /* each with a horizon grid of its own */
    ScenResultSet* next;                    /* the cube's order */
};

/* The walk over every scenario: the result sets' lists in order, then the current list. */
struct ScenIter {
    const ScenResultSet* resultSet;         /* the result set walked, null: the current list */
    const Scenario* scenario;               /* the scenario given last, null at the end */
};

struct ScenarioState {
    ScenColumnBinding tables[2];            /* by SCEN_TABLE_* */
    ScenResultSet* resultSets;              /* the reused cube's, in its order; none for a cube without */
    const ScenResultSet* currentResultSet;  /* the set this run adds, while the results cube is written; or null */
    char*     nameBuf;                      /* scenario names of output rows */
    int32_t   nameBufBytes;
    ScenarioBaseline* baselines;            /* kept across reads */
    ScenarioBaseline* baselinesTail;
    QovRskHash* marketVars;                 /* name -> market-table index + 1 */
    char    (*marketNames)[SCEN_NAME_MAX + 1]; /* the keys of marketVars */
    int32_t   marketNameCount;
    int32_t   arrayCount;                   /* risk-factor arrays of the environment */
    int32_t** arrayMembers;                 /* per array: market-table indexes, ending with -1 */
    ScenGroupTable groups;
    ScenGroupTable drivers;
    int32_t*  permutation;                  /* market-table reordering of AddScenRFVars, or null */
    int32_t   movedCount;                   /* entries moved behind the two fixed ones */
    Scenario* scenarios;                    /* the scenario list, in order of addition */
    int32_t   scenarioCount;
    int32_t   positionScenarioCount;        /* scenarios with position-variable perturbations */
    int32_t   stressStateCount;             /* market states the grid holds for scenarios */
    int32_t   horizonsFlag;                 /* some scenario has real horizons */
    int32_t   startStressStates;            /* the counts a reused cube starts from */
    int32_t   startHorizonsFlag;
    int32_t   deleteCount;                  /* 0 none, -1 all, n > 0 the names below */
    char**    deleteList;
    int32_t   activeSetting;                /* 0 none, -1 all, n > 0 the names below */
    char**    activeList;
    int32_t   activeRequested;              /* the active selection is to be sent */
    int32_t   deleteAllFirst;               /* a new table replaces every scenario */
    int32_t   insertBaseHorizon;            /* put a base horizon in front of each baseline's grid */
    QovpTableRef* updateTable;              /* pending UPDATESCENS table, or null */
    double*   states;                       /* the current states: M doubles per horizon */
    double*   savedStates;                  /* the baseline's states, as prepared last */
    int64_t   stateCapacity;                /* doubles of each of the two buffers */
    uint8_t*  applied;                      /* per market variable: changed by the scenario or its baseline */
    uint8_t*  savedApplied;                 /* the same for the baseline's states */
    const Scenario* lastPrepared;           /* the defining scenario whose states are saved */
    QovRskHash* ivIndex;                    /* driver instrument variable -> index + 1 */
    char**    ivNames;                      /* by index, 32 characters and NUL */
    int32_t   ivCount;
    int32_t   ivCapacity;
    char**    expansions;                   /* by index: the grid's names, 33 bytes each, then an empty one */
    int32_t*  expansionCounts;
    int32_t   outNameCount;                 /* scenarios for output: n > 0 names, 0 none, -1 reset */
    char**    outNames;
    int32_t   outEntryCount;
    int32_t*  outEntries;
    int32_t   outStage;                     /* 0 to be matched, 1 built, 2 sent */
    int32_t   baselinePreparations;         /* how often baseline states were computed */
    BasePerturbation* basePerts;            /* the base portfolio perturbations read last */
    int32_t   basePertCount;
    double*   combinedBase;                 /* the base values a combined replication gave, or null */
};

/* The states a scenario occupies: one per horizon of its baseline. */
inline int32_t twvScenHorizons(const Scenario* s) { return s->baseline != nullptr ? s->baseline->horizonCount : 0; }

/* Whether a result set of the cube the state reads keeps scenarios. */
inline bool twvKeepsScenarios(const ScenarioState* ss) {
    for (const ScenResultSet* r = ss != nullptr ? ss->resultSets : nullptr; r != nullptr; r = r->next)
        if (r->scenarioCount > 0) return true;
    return false;
}

/* ------------------------------------------------ Binding and target tables */

/* The state record's scenario state, made zero-filled on first use; the run ends with 1016 without memory. */
ScenarioState* TwvScenState(RGRDStr* state);
/* Set up the scenario-name buffer for a column of that length: 0, or 1 without memory. */
int32_t TwvScenSetupNameBuf(RGRDStr* state, int32_t columnLength);
/* Build the driver tables from the environment's drivers; the run ends with 1016 without memory. */
void TwvScenUpdateMktVarTable(RGRDStr* state);
/*
** For runs whose market data comes with scenarios: build the target
** tables, read the scenarios, and move the market variables the first
** scenario perturbs directly behind the two fixed entries of the
** market-variable table. Ends the run with 3000 without a valid scenario.
*/
void AddScenRFVars(RGRDStr* state);
/* Close the bound table of which and drop its binding. */
void CloseScenAnalData(RGRDStr* state, int32_t which);

/* ------------------------------------------------------------------ Reader */

/* The change type a text begins with (prefix keywords, any case); 0 when none. */
int32_t GetPerturbType(const char* text, int32_t length);
/* The rule type of a stripped text of length bytes; -1 when unknown. */
int32_t GetRuleType(const char* text, int32_t length);
/* The NUL-terminated name of change type code into buffer (at least 9 bytes); other codes leave it. */
void SetTypeBufTerm(char* buffer, int32_t code);
/*
** Read the bound scenario-analysis table into a new scenario list: *out
** the list, *validCount its length, *positionScenarios raised by the kept
** scenarios that perturb position variables. 0; nothing without a binding.
** The table is closed afterwards.
*/
int32_t TwvScenGetPerturbs(RGRDStr* state, Scenario** out, int32_t* validCount, int32_t* positionScenarios);

/* --------------------------------------------------- Requests and stresses */

/* Bring the grid's scenarios up to date: new table, deletes, updates, active selection. 0 or -98. */
int32_t TwvScenPerturbs(RGRDStr* state);
/* Compute and send the stressed states of every scenario of list: 0 or -98. */
int32_t TwvScenSendStresses(RGRDStr* state, Scenario* list);
/* Apply the scenario's perturbations to the current states of its baseline's horizons. */
void TwvApplyPerturbations(RGRDStr* state, const Scenario* scenario);
/* Put a base horizon in front of the grid of each scenario's baseline, until one that has one. */
void TwvScenInsertBaseHorizons(RGRDStr* state, Scenario* list);

/* ------------------------------------------------------------------ Output */

struct cmpdsx_handle;

/* The writer of a scenario-description table. */
struct ScenTableWriter {
    RGRDStr*  state;
    cmpdsx_handle* table;
    void*     values[17];                   /* value address per column */
    int32_t   widths[17];
    int32_t   lastPosition;                 /* cursor of TwvScenWriteOne: -1 none */
    const Scenario* lastScenario;
    char    (*arrayNames)[SCEN_NAME_MAX];   /* built on first need */
    int32_t   arrayNameCount;
};

/* Open libref.name (libref 8 characters) as a scenario-description table: the writer, or null (975/478, 975/479). */
/*
** A STRESS run's scenario query: the values query loop of kind into
** SCENDATA, the table closed, then the scenario-description tables of the
** density settings that ask for them (WORK._ScenData at bandwidth 0.5,
** WORK._ScenData1 at 8 points). 0, or 1 on a failure.
*/
int32_t TwvScenQuery(RGRDStr* state, int32_t kind);
ScenTableWriter* TwvScenOpenDS(RGRDStr* state, const char* libref, const char* name, int32_t nameLength);
void TwvScenCloseDS(ScenTableWriter* writer);
/* The rows of every scenario of the list: 0, or 1 when a row cannot be written. */
int32_t TwvScenWriteAll(RGRDStr* state, ScenTableWriter* writer);
/* The rows of the scenario at position of the list: 0, or 1 (no such position, a row not written). */
int32_t TwvScenWriteOne(RGRDStr* state, ScenTableWriter* writer, const ScenarioState* s, int32_t position);
/* A caller's own binding of the 17 columns of a scenario-description table: each column's value address and width. */
struct ScenDescBinding {
    void*   values[17];
    int32_t widths[17];
};
/*
** One scenario's rows, as TwvScenWriteOne writes them, through the
** caller's binding into the table of its writer context: 0, or 1 when a
** row cannot be written (a target without a name ends the rows with 0).
*/
int32_t TwvScenWrite(ScenTableWriter* context, const ScenDescBinding* binding, const Scenario* scenario);
/* The grid asked for the scenario states (-2), which go into SCENSTATES: -98 when the request cannot be written, else TwvScenStatesDS's status. */
int32_t TwvGetScenStates(RGRDStr* state);
/*
** Read the bound PORTFOLIOPERTURBATIONS table into the base perturbation
** list (rows that fail a check draw their note and are skipped), then
** close it: 0, or 0x803FC002 without memory (after 975/435).
*/
int32_t GetBasePortPerts(RGRDStr* state);
/* Match, build and send the scenarios for output once: -40, the entry count, the entries. 0 or -98. */
int32_t TwvOptSendScenariosForOutput(RGRDStr* state);
/* The result sets of the stored cube: their count, then name, value and the two dates of each; 0. */
int32_t TwvSendScenResults(RGRDStr* state);

/* -------------------------------------------------------- State numbering */

/*
** The grid's state index of horizon index h (-1 read as 0) of the scenario
** at position s of result set r (-1: the current list); s = -1 gives the
** index after the scenario states. Mode 2 numbers one state per scenario.
** -1 when no index results, after its note (975/921 or, with report set,
** 975/936 for a horizon beyond the scenario's; 934, 935, 939, 941, 942).
*/
int32_t TwvScenGetHorizIdx(RGRDStr* state, int32_t r, int32_t s, int32_t h, int32_t mode, int32_t report);
/* The first scenario of the walk (result sets first), or null; then the next one, or null at the end. */
const Scenario* TwvScenIterInit(RGRDStr* state, ScenIter* iter);
const Scenario* TwvScenIncrementIter(RGRDStr* state, ScenIter* iter);
/* 1 when the run reuses no result sets, or has scenarios of its own to price; else 0. */
int32_t TwvAnyStressPricingToDo(RGRDStr* state);

/* ----------------------------------------------------------------- Drivers */

/* Send the instrument variables of the drivers the pending table names: N, then N 32-byte names. */
void TwvSendDriverInstvarList(RGRDStr* state);
/* The same for every driver of the environment. */
void TwvSendCompleteDriverInstvarList(RGRDStr* state);
/* Read the grid's expansion of each name sent, then build the driver tables; a negative count ends the run (1012). */
void TwvReceiveDriverExpansion(RGRDStr* state);
/* The expansion names of an instrument variable (n of them, 33 bytes each), or null. */
const char* TwvDriverExpansion(const RGRDStr* state, const char* name, int32_t length, int32_t* n);

/* ------------------------------------------------------------------ Lists */

/* Channel failure of a list operation. */
inline constexpr int32_t SCEN_S_CHANNEL = -98;

/* Append a chain of scenarios at the end of the list. */
void TwvScenListAdd(RGRDStr* state, Scenario* chain);
/* Replace kept's content by fresh's in place (kept keeps its baseline, link, position and active flag). */
void TwvScenListUpdate(RGRDStr* state, Scenario* fresh, Scenario* kept);
/* Delete the scenarios at n zero-based positions and tell the grid: 1 when n exceeds the count, 0 or -98. */
int32_t TwvScenListDelete(RGRDStr* state, const int32_t* positions, int32_t n);
/* Delete every scenario and tell the grid: 0, -98, or 0x803FC002 without memory. */
int32_t TwvScenListDeleteAll(RGRDStr* state);
/* Delete the scenarios carrying one of n keys, their dependants first: 0 or -98. */
int32_t TwvScenListDeleteByKey(RGRDStr* state, const int32_t* keys, int32_t n);
/* The delete request -24, n, positions, stress-state count: 0 (nothing for n 0) or -98. */
int32_t TwvScenSendDeleteRqst(RGRDStr* state, int32_t n, const int32_t* positions);
/* Delete every scenario without telling the grid; the list and its counts become empty. */
void TwvScenFree(RGRDStr* state);
/* The delete option of the OUTPUT statement: its n names in slot of node ("_ALL_" deletes all). */
void TwvInitDeleteScens(RGRDStr* state, const QovpStmtNode* node, int32_t slot, int32_t n);
/* The active-scenario option: its n names in slot of node ("_ALL_", "_NONE_"; the first met decides). */
void TwvInitActiveScens(RGRDStr* state, const QovpStmtNode* node, int32_t slot, int32_t n);
/* Send the active-scenario request and relay the evaluation: 0, 1 (no 8806) or -98. */
int32_t TwvScenSendActiveScens(RGRDStr* state);
/* Relay the grid's evaluation progress of the active scenarios into progress rows. */
void ProgressScenSendActiveScens(RGRDStr* state);
/* After the states were priced (8806): the transition-matrix balances, once, when the run asked for them. */
void TwvScenBalancesAfterPricing(RGRDStr* state);

/* Free a scenario: its perturbations, texts and its hold on its baseline. */
void TwvDeleteScen(RGRDStr* state, Scenario* scenario);
/* Release one hold on a baseline; the last user unlinks and frees it. */
void TwvScenReleaseBaseline(RGRDStr* state, ScenarioBaseline* baseline);
