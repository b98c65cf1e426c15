/*
** The Captain's pricing set-up: its sync point and journal shipping, the
** description receivers of step 5, the program data vectors, the pricing
** program on the method compiler, and the run of a position's compiled
** method on an execution slot, which the pricing threads call; and the
** query set-up (cube information, mapped cube files, the query-stage
** program). Implemented by concern in ostrel_setup.cpp and
** ostrel_setup_*.cpp, which share ostrel_setup_internal.h.
*/
#pragma once

#include "calendar/calendar.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"

struct MethodSpec;

/* Modes of journalToGeneral. */
inline constexpr int32_t JNL_NODE     = 0;   /* task, error and thread journals */
inline constexpr int32_t JNL_COMPILER = 1;   /* the compiler journal only */
inline constexpr int32_t JNL_BOTH     = 2;   /* compiler journal first, then the node journals */

/*
** Send this Captain's word for st (0 8806, 0x803FC002 8810, 0x803FC064
** 8912, else 8807) to the General and take the broadcast verdict back:
** 8806 0, 8810 0x803FC002, 8912 0x803FC064, any other word 0x803FC009.
*/
QovStatus capSyncPoint(QovStatus st);

/*
** Ship the Captain's journals to the General: wait for the go byte, send
** 8802, the journals of the mode (any other mode ships none), int32 0, and
** wait for the acknowledgement byte.
*/
void journalToGeneral(CaptainNode* c, int32_t mode);

/*
** The environment images of step 7 into the method extension's instance
** (its slots 4 and 6); the metadata image stays the node's and is kept
** with the instance as the method-store image the programs are pushed
** from. 0, or the extension's failure.
*/
QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);
QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);
/* The static data of a store file (its wide path of length characters) into the instance (slot 3); 0 or the failure. */
QovStatus rsku_importData(CaptainNode* c, const QOVChar* path, int32_t length, int32_t flag);

/* ===================================================== The pricing program */

/* Slots of the program's data-vector table. */
enum PdvSlot : int32_t {
    PDVS_POSITION = 0,           /* PositionData: the position row */
    PDVS_POSITION_STRINGS = 1,   /* PositionDataStrings: one 56-byte descriptor per character variable */
    PDVS_MARKET_STATES = 2,      /* MarketStates: the current market state */
    PDVS_OUTVARS = 3,            /* OutVars: the current price slice */
    PDVS_MIT_OUTVARS = 4,
    PDVS_MITIGATION = 5,
    PDVS_MITIGATION_STRINGS = 6,
    PDVS_CPTY_FIRST = 7,         /* 7 to 9: the counterparty vectors */
    PDVS_MTM = 10,               /* MtmOutVars: the mark-to-market slice */
    PDVS_STATISTICS = 11,
    PDVS_LOAD_VALUES = 12,
    PDVS_BC_MTM = 13,
    PDVS_DERIVATIVES = 14,
    PDVS_SLOTS = 16              /* slot 15 stays empty */
};

/* The parameter record of BuildPricingProgram. */
struct PricingBuildParams {
    int32_t arrayCount;         /* numeric-array variables of the position row */
    int64_t rowLength;          /* bytes of the position row */
    int32_t rftFlag;            /* the environment has risk-factor transformation methods */
    int32_t inputFlag;          /* push the input methods */
    int32_t pricingFlag;        /* push the pricing methods */
};

/*
** The Captain's pricing program and what step 5 received for it; held by
** the node state (NodeState::program), made in the node pool by step 5
** and ended with the node's clean-up.
*/
struct PricingProgram {
    CmpExecutor* executor;      /* the pricing executor (andrith) with its compiler object */
    const DvxApi* api;          /* the compiler's operation table */
    void**   runtime;           /* the andrith instance */
    DvxPdv*  pdv[PDVS_SLOTS];    /* the data vectors by PdvSlot */
    int64_t  statsBytes;        /* bytes of "StatisticsData": what a method may read of the vector bound there */
    int64_t  statsRowBytes;     /* bytes of one output variable's statistics row in it (query stage), else 0 */
    int32_t  slots;             /* execution slots: the pricing threads of the node */
    int32_t  built;             /* 1 once the code is generated and every slot linked */
    /* position descriptions (list 0) and their layout */
    NameInfo* posVars;
    int32_t  posCount;
    NameInfo* quadVars;         /* list 1: the quadratic position descriptions */
    int32_t  quadCount;
    int32_t  rowLength;         /* bytes of a position row */
    int32_t  arrayCount;        /* its numeric arrays */
    int32_t  charCount;         /* its character variables */
    int32_t* charOffsets;       /* their offsets in the row */
    int32_t* charLengths;       /* and lengths */
    XStringVar* xstringVars;    /* the character variables as the pricing threads point them at a row */
    XStringVar* mitStringVars;  /* the character mitigation variables as the pricing threads point them at a row */
    int32_t  mitCharCount;
    OstrelPosImage init;        /* the initial row: blanks, missing values, array counts */
    int32_t  instIdOffset;      /* INSTID: offset in the row, -1 none */
    int32_t  instIdLength;
    int32_t  cptyIdOffset;      /* COUNTERPARTYID or CPTYID: offset, -1 none */
    int32_t  cptyIdLength;
    int32_t  instTypeLength;    /* INSTTYPE or PRODUCT: length, -1 none */
    int32_t  classCount;        /* class variables (flags 0x20000000) */
    NameInfo* classVars;        /* by class index */
    int32_t  instIdClass;       /* class index of INSTID, -1 none */
    int32_t  classBlockLength;  /* bytes the class variables take at the row's start */
    int32_t  groupIndex;        /* the group-by variable among list 0, -1 none */
    int32_t  groupSetting;
    /* instrument types and the pricing methods they use */
    int32_t  typeCount;
    char*    typeNames;         /* typeCount names of 33 bytes */
    MethodSpec** used;          /* pricing methods in first use, each once */
    int32_t  usedCount;
    int32_t  maxReplications;   /* largest averaging replication count */
    /* market-data descriptions (the elements of MarketStates) */
    NameInfo* marketVars;
    int32_t  marketCount;
    /* output variables: the list of OutVars and the one of MtmOutVars */
    const NameInfo* outVars;
    int32_t  outCount;
    const NameInfo* mtmVars;
    int32_t  mtmCount;
    int32_t  secondCount;       /* count of step 19's second list */
    double*  outDefaults;       /* outCount missing values */
    QovRsaOutV* outv;           /* the output-variable processor of the program */
    DvxSymbol* terminateRep;    /* "_TERMINATE_REP_", null when the program has none */
    int32_t  cptyIdLengthN;     /* N of the counterparty-id length statements, 0 none */
    int32_t  rftCount;          /* transformation methods; negative while the base case waits for them */
    MethodSpec** rftMethods;    /* |rftCount| records, each with its compiled code, in the project's order */
    /* DISTRIBUTE: the input methods the pricing threads run on each row */
    MethodSpec** runMethods;    /* position then counterparty input methods, each once */
    int32_t  runMethodCount;
    int32_t  selectedCount[2];  /* the listed position (0) and counterparty (1) input methods */
    MethodSpec** selected[2];   /* null until the first run of that kind */
    int32_t  inputMark;         /* grid clock of the last input-method timing */
    /* LOAD_VALUES: the VALUE columns of the positions and the output variables they feed */
    NameInfo* valueVars;        /* the VALUE descriptions; attr[4] the value-column number (-1 none, -2 feeding) */
    int32_t  valueCount;
    int32_t* valueMap;          /* per output variable: the value column that feeds it, -1 none; null before */
    int32_t  valueWidth;        /* VALUE descriptions from the first value column on */
    int32_t  valueInstIdOffset; /* INSTID in the VALUE row: offset (-1 none) and length */
    int32_t  valueInstIdLength;
    int32_t  valueTypeOffset;   /* INSTTYPE or PRODUCT in the VALUE row: offset (-1 none) and length */
    int32_t  valueTypeLength;
    /* the variables of the position row the program reads, once chosen for loaded values; else list 0 */
    const NameInfo* rowVars;
    int32_t rowVarCount;
    int32_t rowVarsChosen;      /* 1 once LoadValuesRowVariables chose them */
    int64_t  runStart;          /* grid clock at the start of step 5 */
    int64_t  mark;              /* clock of the last timing line */
};

/* ---------------------------------- Compute instance and method extension */

/*
** Load the method extension "sefrane" by name and create its instance in
** the node state, unless it has one; the instance's journal word gets the
** node's task journal. 0x803FC009 when the extension or its instance
** cannot be had (the failure is written to the node's journals).
*/
QovStatus SetupQovRskUtil(CaptainNode* c);
/*
** Bring the Captain's compute object, which the node main made, in line
** with the run's options and node state: stress mode, the by-position and
** lead flags, the mitigation count, the threads (first call only), the
** instance name (which names the node's price file), the copied option
** switches and the utility directory in the process's private directory.
** The method extension is loaded when it is not. 0x803FC009 on failure:
** no compute object, threads that do not start, a name over 512
** characters, no method extension.
*/
QovStatus UpdateInstance(CaptainNode* c);
/*
** Hand the compute object to the method runtime as its pricing instance
** and the node state as its caller context. The status of the runtime's
** call; the chains do not test it.
*/
QovStatus SetupQovRskInst(CaptainNode* c);

/*
** The base case's lag slots before states are made on the grid: the
** loader's lagged variables (their lag lengths in years from their lag
** grids) and the environment's lag data (dates and a series per variable)
** handed to the compute object's base-case lags, over the program's
** market-data descriptions. A project without lagged variables changes
** nothing. 0, 0x803FC002, or the lags' failure.
*/
QovStatus PricingBaseCaseLags(CaptainNode* c, PricingProgram* p);

/*
** The base case through the risk-factor transformation methods, once per
** run: with none nothing; otherwise the run records of the prepared
** threads (every pricing thread with mode flag 0x4000, else thread 0) are
** made anew and, while the base case still waits (a negative count, which
** becomes positive), thread 0 transforms the Captain's base-case values in
** place and every other prepared thread runs the methods on a copy of
** them. Failures of the methods are not reported here. Always 0.
*/
QovStatus RunBaseCaseRFTs(CaptainNode* c);

/*
** The transformation program of a states-only PRICE run whose states are
** made on the grid, before step 32: without transformation methods in the
** project nothing; otherwise, on an active Captain, a program of its own
** (the node's program record) on an executor with one slot per pricing
** thread, holding the transformation methods compiled over the market-state
** variables of step 23 and linked on every slot, the base case's lags and
** the project's global INIT block. Step 32 transforms the states it makes.
** 0; 0x803FC002 without the compiler extension; 1 after the failing item's
** message (186 code generation, 203 lags, or the build's); 0x84BFF90D after
** message 269 when a method aborts the INIT block.
*/
QovStatus StatesOnlyTransformSetUp(CaptainNode* c);

/*
** Step 5 of PRICE and STRESS on a Captain: receives every description of
** the General's half in its order (a failure before the first sync point
** still takes every later broadcast, dropped), builds, parses and
** generates the pricing program on active Captains, links every slot and
** runs the project's INIT and MAIN blocks; two sync points close it. 0,
** or 0x84BFF90E after a sync point that reported the failure.
*/
/* Step 5 on a Captain: the counterparty variables and the score variables, broadcast by the General. */
QovStatus CpnReceiveCptyDesc(CaptainNode* c);
/*
** The position descriptions broadcast by the General: list 0 (the position
** variables, also the node's list) or list 1 (the quadratic ones). 0;
** 0x803FC002 for a list 0 of no records or a list that cannot be had (its
** broadcasts are still taken). A list 1 of no records keeps the one before.
*/
QovStatus CpnReceivePosDesc(NodeState* ns, PricingProgram* p, int32_t list);
/* The group-by variable's index among the positions (-1 none, also for one beyond them) and its setting; 0. */
QovStatus CpnReceiveGroupBy(NodeState* ns, PricingProgram* p);
QovStatus PricingVarDescriptions(CaptainNode* c);

/*
** A STRESS run's stored result sets in step 5, on every Captain: with load
** (an active Captain of a run with cubes, nothing failed before) each cube
** whose RESULTS block can be loaded keeps its result list in the compute
** object's per-cube table, and every pricing thread the six values of the
** list's last result in its six per-cube tables, and each cube's kept
** scenarios become its scenario list (one node per stored result); then
** the cubes' scenario counts and horizon rows when a table exists, and the
** results-loaded flag
** is combined over the Captains (maximum), on every Captain alike. A failed
** load is journalled and returned (0x803FC002 or 0x803FC009, or the
** loader's status); a cube without RESULTS is skipped.
*/
QovStatus LoadStressResultSets(CaptainNode* c, bool load);

/* Kinds of input methods (runningInputMethods, RunStressInput). */
inline constexpr int32_t INPUT_POSITIONS = 1;   /* the project's position input methods */
inline constexpr int32_t INPUT_CPTYS     = 2;   /* its counterparty input methods */
inline constexpr int32_t INPUT_ANY       = 15;

/*
** Whether a DISTRIBUTE run's project has input methods of the kinds of
** mask; 0 for every other run type. Loads the method extension when the
** node has none (on the General the environment image of step 7 is
** imported into it first).
*/
int32_t runningInputMethods(NodeState* ns, int32_t mask);
/*
** Step 5 of DISTRIBUTE on a Captain: the position, group-by and second
** descriptions of the General's half; with input methods, the input
** program (market-data descriptions, build, code, links on every slot)
** between the two sync points, which an inactive Captain passes with 0.
** 0; 0x803FC009 before the first sync point; 0x84BFF90E after a sync
** point that reported a failure.
*/
QovStatus SetupStressDescriptions(CaptainNode* c);
/*
** Run the input methods of kind selector (INPUT_POSITIONS on the current
** position row, INPUT_CPTYS on the counterparty rows) on the pricing
** threads. 0 when the run has none of that kind; 0x803FC009 (message
** 211) when the threads' task fails.
*/
QovStatus RunStressInput(CaptainNode* c, int32_t selector);

/*
** The output-variable map of a LOAD_VALUES run (once per program): the
** value columns renumbered from the first one, and each of the p->outCount
** output variables fed by the value column of its name ("_VALUE_" by
** "VALUE", "VALUE" by none), each column feeding one at most. 0, or
** 0x803FC009 when the map or its name table cannot be had.
*/
QovStatus LoadValuesOutVarMap(NodeState* ns, PricingProgram* p);

/*
** The position variables of a LOAD_VALUES program: with kept positions
** (run flag 0x8000) the leading class-variable count of the position
** descriptions, whose class values each value row's position record
** carries; otherwise the VALUE descriptions before the first value column
** (value-column number -1), the typed leading bytes of every value row.
*/
void LoadValuesRowVariables(NodeState* ns, PricingProgram* p);

/* The variables of the program's position row and their count: the chosen ones, else list 0. */
inline const NameInfo* rowVariables(const PricingProgram* p, int32_t* count) {
    *count = p->rowVarsChosen != 0 ? p->rowVarCount : p->posCount;
    return p->rowVarsChosen != 0 ? p->rowVars : p->posVars;
}
/*
** Step 5 of LOAD_VALUES on a Captain: the position, group-by, VALUE and
** market-data descriptions of the General's half, the output-variable
** map, the postload program built (with "_DUMMY_ = 0;" when the run has
** no postload content), then on an active Captain its code, links, the
** output-variable processor and the project's INIT and MAIN blocks; two
** sync points, which an inactive Captain passes with 0. 0; 0x84BFF90E
** after a sync point that reported a failure.
*/
QovStatus LoadValuesVarDescriptions(CaptainNode* c);

/*
** Price the positions of every cube of the query on this Captain's
** pricing threads under the base case (the compute object's added
** scenarios are refused: their transformations are not on this grid) in
** batches: 5 positions per thread, 10 more every fourth batch up to 195
** (the node's batch option n > 0: n each; all at once: every position),
** the batch number running over the whole call. With feedback every
** Captain makes two SUM all-reduces per batch (the failure flag, the
** positions priced), the first one also at the start (0, the total), and
** joins the others' batches with its full total until all are priced;
** the lead Captain sends the General the total and then every count.
** With mitigation rows the stored cubes' rows then run their methods over
** the prices (kind 25; "The mitigation of positions failed." and
** 0x803FC009 when that fails), and the base cells take the prices after
** them. 0; 0x803FC009 when this or (with feedback) another Captain failed;
** 0x84BFF90E without feedback after a failed pricing initialisation.
*/
QovStatus RunStressPricing(CaptainNode* c, int32_t feedback);
/*
** An added scenario's horizons inserted into the transition matrices of
** the pricing executor before the scenario is priced (the method
** runtime's slot 32), with the interval record of its horizons, its
** interval description, its horizon numbers (the second list when it has
** one) and their count, so that each matrix computed from a one-period
** matrix or a generator has an entry for every horizon the scenario
** prices. 0 when the node has no pricing program; else the runtime's
** status (0x803FC009 without the matrix list, 0x803FC002 without memory),
** written to the task journal when it is not 0.
*/
QovStatus InsertScenarioTmxHorizons(NodeState* ns, const struct StressScenario* s);
/*
** The added scenarios' states made ready for pricing, each scenario once:
** 0, or the status of the lag set-up (0x803FC002 without memory).
*/
QovStatus RunStressRFTs(CaptainNode* c);

/* The data vectors of the position row by the layout rule; 0 or 0x803FC002. */
QovStatus SetupPositionStrings(NodeState* ns, PricingProgram* p);
/*
** The output values' data vector with its default vector (one missing
** value per output variable): "OutVars" of the pricing program (mode 0),
** or "OutVarValues" of the query-stage program (any other mode), whose
** variables X also answer to X.VALUE. 0 or 0x803FC002 for the vector.
*/
QovStatus DefineOutVarsPDV(NodeState* ns, PricingProgram* p, int32_t mode);
/*
** MitOutVars, MitigationData and MitigationDataStrings: with the node's
** mitigation variables (ns given, with rows), each numeric one at its
** offset in a mitigation row and each character one by its descriptor;
** else one empty element each. 0 or 0x803FC002.
*/
QovStatus DefineMitVarsPDV(const NodeState* ns, PricingProgram* p);
/*
** StatisticsData: 8 bytes and one element for the pricing program (mode
** 0); in any other mode one statistics row per output variable (the
** header with X.MTM, the built-in statistics X.MEAN ... X.EEPE, then the
** distortion measures and the user statistics). 0, or the loader's
** failure to give those lists (messages 585 and 614).
*/
QovStatus DefineOutStatsPDV(NodeState* ns, PricingProgram* p, int32_t mode);
/*
** Load "dorvex" into the node when it is not there and create the pricing
** executor with one slot per pricing thread; the format XML goes to the
** compiler when the environment has one. 0, or 1.
*/
int32_t setupCMP(CaptainNode* c, PricingProgram* p);
/*
** Define the data vectors, submit the counterparty-id lengths, register
** the metadata for the run type's executor kind, alias, push the method
** texts, parse and post-parse, allocate. 0 (an inactive Captain builds
** nothing), 0x803FC009 with the failing step's message, 0x803FC002.
*/
QovStatus BuildPricingProgram(CaptainNode* c, PricingProgram* p, const PricingBuildParams* b);

/*
** The pricing methods of the instrument types received in step 5, each
** once (its in-use mark set); a type without a method record gives warning
** 450, one whose method is blank or the quadratic method is skipped.
*/
QovStatus PricingInstrumentTypes(CaptainNode* c, PricingProgram* p);
/*
** After the first sync point on an active Captain: generate the code,
** bind the method records, link every slot, start the output-variable
** processing and hand the program to the compute object (when the
** Captain has one and the instrument types use a pricing method) as the
** work of position pricing, run the project's
** INIT and MAIN blocks (TERM after a failure). 0 or 0x803FC009 with the message of the failing phase; a
** run with transformation methods is refused (not run on this grid).
*/
QovStatus LinkPricingProgram(CaptainNode* c, PricingProgram* p, int32_t rft);

/* The Captain's pricing program (null before step 5 made it). */
PricingProgram* pricingProgramOf(const NodeState* ns);
/* End the executor with its compiler object; the records go with the node pool. */
void PricingProgramDestroy(NodeState* ns);

/* ============================ Running a position's compiled method on a slot */

/*
** Run block `block` of method m on the execution slot of pricing thread t
** (t->exec, the slot of the thread's index) through the executor of the
** thread's compute object (andrith slot 39). The pricing threads call it
** for every block of a position's method once the thread has bound the
** position's data vectors; the set-up installs it in the compute object
** (qovrskPricingProgram). The run's status; QOV_S_BADARG without an
** executor, slot or compiled method.
*/
QovStatus ostrelRunMethodOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block);

/* The main block of a position's states run straight on its slot where the method run would do no more. */
void ostrelDirectRunOnSlot(ThreadCtx* t, MethodSpec* m, QovrskDirectRun* out);

/* ================================================ Query set-up: cube information */

inline constexpr int32_t CUBE_TEXT_BYTES = 512;   /* one path text of step 16 */
inline constexpr int32_t CUBE_NAME_MAX   = 35;    /* characters of a cube's own text kept */

/* The path blocks a Captain keeps (n x 512 bytes each), in the order of the Captain stems. */
enum CubePathBlock : int32_t {
    CPB_LEVMAP = 0,              /* "levmap": the level map */
    CPB_PRICE  = 1,              /* "price" */
    CPB_MKTSTS = 2,              /* "mktsts": market states */
    CPB_POS    = 3,              /* "pos": positions */
    CPB_RESULT = 4,              /* "result": grid file version 47 and above */
    CPB_PARAMS = 5,              /* "params": run parameters */
    CPB_BENCH  = 6,              /* "bench": the node state's block */
    CPB_BLOCKS = 7
};

/* A file brought into memory for loading: mapped read-only (shared), or null for an empty path or a size-0 file. */
struct MappedFile {
    const uint8_t* bytes;       /* the file's bytes, null when not mapped */
    uint64_t length;            /* bytes mapped */
    int32_t  opened;            /* the file was opened (a size-0 file too) */
    int32_t  reserved;
    char path[CUBE_TEXT_BYTES] = {}; /* the path as messages show it once opened, else "" */
};

/* One cube of the run as a Captain keeps it (step 16, then the loaders). */
struct NodeCube {
    int32_t  index;             /* cube index */
    int32_t  fileIndex;         /* the cube file of the run it belongs to */
    char*    text;              /* the file's text of step 16 (NUL-terminated), null when none */
    int32_t  version;           /* grid file version */
    int32_t  valueQ;            /* value Q */
    int32_t  horizons;          /* horizon count */
    int32_t  mitCount;          /* mitigation count */
    int32_t  mode200;           /* mode value 0x200 (or 0): the cube has no market states */
    int32_t  mode20000;         /* mode value 0x20000 (or 0) */
    int32_t  stateGenMethod;    /* 10: delta-normal */
    int32_t  paramDim;          /* risk factors of a delta-normal cube */
    char     name[CUBE_NAME_MAX + 1]; /* the cube's text, at most 35 characters */
    IntervalDesc interval;      /* the horizon interval */
    double   d[2];              /* the two doubles of the cube record */
    /* filled by the loaders */
    int32_t  maxRowLength;      /* longest position row of its parts */
    int32_t  parametersLoaded;  /* 1 once its parameters are in memory */
    int64_t  packedSize;        /* D(D+1)/2 of its parameter dimension */
};

/* The query data of one cube (step 16, then the loaders). */
struct CubeQueryData {
    NodeCube* cube;             /* its cube record */
    int32_t  index;             /* cube index */
    int32_t  value;             /* the value received per cube */
    int32_t  cptyCount;         /* counterparty count */
    int32_t  fileLevel;         /* the file-level value */
    double   d[2];              /* the two doubles of the file-name group */
    int32_t* map1;              /* slice of the first map, null: identity */
    int32_t* map2;              /* slice of the second map, null: identity */
    int32_t  map1Length;
    int32_t  map2Length;
    int32_t  outPos[4];         /* places of the output variables of kinds 11, 3, 6 and 1 (-1 none) */
    /* filled by the loaders */
    MappedFile prices;          /* the price file */
    MappedFile levmap;          /* the level map */
    int32_t  levmapPresent;
    MappedFile positions;       /* the positions file */
    MappedFile results;         /* the results file (version 47 and above) */
    int32_t  secondMaxLength;   /* the second maximum length of the positions */
    int32_t  positionCount;     /* positions of the cube on this Captain */
    const uint8_t* firstRows;   /* the first part's rows */
    uint8_t* positionBytes;     /* STRESS: one byte per position */
    const CbfResultRec* cellResult; /* STRESS, base-cell cube: the last stored result, whose base cells it takes */
};

/* Per pricing thread: its state range of every cube file, and two cleared per-cube arrays. */
struct QueryThreadStates {
    int32_t* start;             /* F: first state */
    int32_t* count;             /* F: states */
    int32_t* end;               /* F: start + count */
    int32_t* cubeInts;          /* n */
    double*  cubeValues;        /* n */
};

/* The high-water mark of a memory reading at numbered checkpoints. */
struct PeakMemRecord {
    uint64_t peak;              /* bytes */
    int32_t  checkpoint;        /* where the peak was seen */
    int32_t  reserved;
    uint64_t scratch;           /* the current reading */
};

/*
** What a Captain keeps about the stored cubes of a run: the cube records
** and their query data, the file rezu, the path blocks the loaders map
** from, the per-file state split and the output-variable rezu. Made by
** step 16 in the node pool; the mappings end with the Captain's clean-up.
*/
struct CaptainCubes {
    int32_t  cubes;             /* n */
    int32_t  files;             /* F */
    int32_t  multiCube;         /* 1 when the cube entries were received (m >= 1) */
    NodeCube* cube;             /* n */
    CubeQueryData* data;        /* n */
    int32_t* cubeOfFile;        /* per cube file: its first cube */
    int32_t  cubeOfFileCount;
    int32_t* valuesR;           /* n */
    int32_t* valuesS;           /* n */
    int32_t* fileLevels;        /* F, null with one cube */
    char*    paths[CPB_BLOCKS]; /* n x 512 bytes each; null once released */
    QOVChar* mstore;            /* cube 0's "mstore" file, wide */
    QOVChar* dstore;            /* cube 0's "dstore" file without trailing blanks, wide */
    int32_t  deltaNormal;       /* a cube has state-generation method 10 */
    int32_t  totalHorizons;     /* sum over the files of their cube's horizons, each at least 1 */
    int32_t* fileStates;        /* F: state count per file (per-cube states) */
    int32_t* fileOffsets;       /* F: state offset per file */
    int32_t  fileValue;         /* the middle value of the last file's triple */
    int32_t  threadCount;       /* T */
    QueryThreadStates* threads; /* T */
    int32_t* map1;              /* m1 entries */
    int32_t  map1Count;
    int32_t* map2;              /* m2 entries */
    int32_t  map2Count;
    /* the loaders */
    int32_t  loaded;            /* the cube files are loaded */
    int32_t  totalPositions;    /* positions of all cubes on this Captain */
    int32_t  maxRowLength;      /* the compute object's maximum row length */
    int32_t  rowLengthDelta;    /* maximum minus second maximum of the first cube with rows */
    MappedFile* mktStates;      /* per cube file, once loaded */
    double** stateVectors;      /* per cube file */
    MappedFile* parameters;     /* per cube, once loaded */
    PeakMemRecord privPeak;     /* the compute object's private memory */
};

/*
** The per-cube defaults of step 5 before its descriptions, unless step 16
** gave the first cube its horizons: one cube when the Captain has none,
** each cube up to the first with horizons given the run's horizons, value
** Q 0 and the run's mitigation count when it has none; the first cube's
** counterparty count, no rezu maps, the counts of step 19's second and
** fourth lists and the places of the second list's last variables of kinds
** 11, 3, 6 and 1 (the last kept when there is none); every pricing
** thread's two per-cube arrays made anew, cleared. 0 or 0x803FC002.
*/
QovStatus updateCubeCpn(CaptainNode* c);

/* The cube information of the Captain (null before step 16). */
CaptainCubes* captainCubesOf(const CaptainNode* c);

/*
** Step 16 on a Captain: receive and keep what the General relays about
** the stored cubes, in the General's order (one cube from the options
** block without flags bit 0x80; with it the file rezu, every cube's
** record, the per-file state triples of a run with per-cube states, the
** file-name groups and the output-variable rezu after the all-node
** check). 0; 0x803FC009 for input no cube can hold (after the check, the
** remaining texts taken); 0x803FC002; the check's status.
*/
QovStatus CaptainReceiveCubeInfo(CaptainNode* c);

/* =========================================== Query set-up: mapped cube files */

/*
** Map one file for loading on Linux: open read-only, size, the
** FILESYSTEM-INFO line (mode 0x800), mmap of the whole file read-only and
** shared (a size-0 file is opened, not mapped) with the given madvise
** advice. An empty path leaves *out cleared and answers 0. 0x84BFF904
** (message 260) when it cannot be opened, 0x84BFF905 (message 261) when
** it cannot be mapped; host names the machine (null: the grid's name).
*/
QovStatus ostrelMapFile(NodeState* ns, const char* path, int32_t advice, const char* host, MappedFile* out);
/*
** Bytes of a mapped price file one walk over its rows keeps in memory at
** once: the setting "OSENV.TAVREL_PRICE_WINDOW" in MiB (0, OFF or NO: the
** whole file may stay in memory), 64 MiB when not set; a value that is
** none of these is reported as a warning to the task journal of ns (when
** given) and the default taken.
*/
int64_t ostrelPriceWindowBytes(NodeState* ns);
/* Unmap a file mapped by ostrelMapFile and clear the record; a cleared record is left alone. */
void ostrelUnmapFile(MappedFile* f);

/*
** Step 40 on a Captain: map the level-map, positions and results files of
** every cube, load the positions (rows container, maxima, counts) and the
** level and result slices; every Captain reaches the all-node check. 0,
** or 0x84BFF90E when any node failed (its own status voted).
*/
QovStatus LoadPositions(CaptainNode* c);
/*
** The same view of the cube a PRICE run has just written, for its queries:
** the cube record's paths are the work files step 13 named, read back as
** step 40 reads a stored cube's, without its all-node check (the query
** step's first sync point carries the status). Nothing on an inactive
** Captain, in another run type, when the view exists, when the run
** wrote no cube or when it priced base cells.
*/
QovStatus PricedCubeQueryView(CaptainNode* c);
/*
** The positions again for a query (active Captains): the positions file of
** every cube into its rows container and the two maxima. 0, or the
** failure, journalled, with no exchange: it is called inside an option,
** whose sum carries it (a run whose path blocks are gone fails with a
** message).
*/
QovStatus LoadDetailPositions(CaptainNode* c);

/*
** The market states of the stored cubes for a query (QUERY runs, once; an
** active Captain): per cube file the base state of its cube (the last cube
** of the file) from its mapped market-state file, or missing values for a
** cube without market states; the first becomes the context's state vector
** and the pricing threads' base state. A state longer than the run's market
** variables give is refused for every file version, and below version 47 it
** must be exactly that long (0x803FC009 with a journal line). 0, 0x803FC002,
** or -1 for a file that cannot be mapped or read (message 265 when the
** arrays cannot be had).
*/
QovStatus LoadMarketStates(CaptainNode* c);
/*
** The delta-normal parameters of the stored cubes (QUERY runs; on the base
** Captain, whose file set holds them, or every Captain of a cube kept in
** the distributed store): for
** each delta-normal cube its parameters slice, mapped or taken from the
** store, into the node's cube record. A cube file without the block loads
** nothing (0). 0, 0x803FC002, or -1 with a journal line.
*/
QovStatus LoadParameters(CaptainNode* c);

/*
** Open a work file for input through the file extension: the path as wide
** text, the open record 1, 1, 1024, 1, 33, the caller name "schema" for
** stem -1, else the General's or the Captain's stem. Null with message 258.
*/
QovIoeFile* openfileInput(QovIoeExt* ioe, QOVJournal* j, const char* path, int32_t stem, int32_t general);
/*
** Read length bytes of f into buf: each read asks for the whole
** remainder; a partial read goes on; end of data (0x803FC064) is returned
** without a line, and so is a read that gives 0 bytes before the end, with
** a level-4 line; any other status is written at level 4 and returned.
*/
QovStatus readLargeFile(QovIoeFile* f, QOVJournal* j, void* buf, int64_t length);
/* Close a utility file and delete it by its name; null does nothing. */
void CleanUtilityFile(QovIoeExt* ioe, QovIoeFile* f);

/* ====================================== Query set-up: ring, peaks, bookkeeping */

/* The next active Captain after this one, or -1. */
int32_t nextActiveCaptain(const CaptainNode* c);
/* The previous active Captain before this one, or the General's rank when none. */
int32_t prevActiveCaptain(const CaptainNode* c);
/*
** Record the size of first (plus second when given) as the peak of rec at
** checkpoint when it is above the peak; equal values keep the earlier
** checkpoint. Nothing without first or rec.
*/
void CheckPeakMainMemory(QOVPool* first, QOVPool* second, PeakMemRecord* rec, int32_t checkpoint);
/* The peak rule on the Captain's private memory: the compute object's and its threads' pools. */
void CheckPeakCpnPrivMem(CaptainNode* c, int32_t checkpoint);
/* General: free the two environment images of step 7. 0, or 0x803FC009 without a pool. */
QovStatus GenReleaseItemStores(NodeState* ns);
/*
** Step 42's entry: value 1 and value 2 onto the scenario entry named name
** in every cube of the cube file (the compute object's scenario lists).
*/
void SetResultInfo(CaptainNode* c, int32_t fileIndex, const char* name, double value1, double value2);
/*
** The map from the cross-class variables' global numbering to their
** level-key numbering, once per run: entry i is the first level-key
** record whose name equals global name i (equal length, case-blind), 0
** when none does. Nothing when the map exists or there is no global list.
** 0, or 0x803FC002 when the map cannot be had (none kept).
*/
QovStatus CreateCcvGlobalToLevKeyMap(NodeState* ns);

/*
** The query engine's view of the loaded cubes (CaptainNode::queryCubes),
** on an active Captain after step 40: each cube's price file mapped, its
** PRICES slice loaded with the threads' counts and bound to the threads,
** its position rows, and the node's threads, counts and journal. A run
** without a compute object or cubes keeps none (0).
*/
QovStatus SetupQueryCubes(CaptainNode* c);

/* End the Captain's mapped files (its clean-up). */
void CaptainCubesRelease(CaptainNode* c);

/* ============================ Query set-up: user statistics and distortion measures */

/*
** Compile the node's user statistics (distortion measures) once for its
** queries, as the statistics description asks: a reset clears every
** definition's active mark first; a request compiles, keeps the program
** and marks the list generated (a failure clears the request). The
** General then relays the code-generation log to the client when the
** options ask for it, once. 0, 0x803FC002, 0x803FC009 (the list cannot be
** read) or the compiler's status.
*/
QovStatus InitUserStatisticsCpn(CaptainNode* c);
QovStatus InitDistortionMeasuresCpn(CaptainNode* c);
QovStatus InitUserStatisticsGen(GeneralNode* g);
QovStatus InitDistortionMeasuresGen(GeneralNode* g);

/* ============================================== The query-stage program */

/*
** The query-stage program of a Captain (NodeState::queryProgram): the
** environment's post-valuation and pre-query methods on an executor of
** kind 3, with the data vectors through which they read the class values
** of a query row, the market state, the output values, their statistics
** and the mark-to-market values (slots as PdvSlot: 0 "CrossClasses", 1
** "CrossClassStrings", 2 "MarketStates", 3 "OutVarValues", 10
** "MtmOutVars", 11 "StatisticsData", 13 "BCMtmOutVars"), and the method
** tables the query code calls by kind. Made in the node pool by step 34,
** replaced by a second build, ended with the node's clean-up.
*/
struct QueryStageProgram {
    PricingProgram program;     /* executor, compiler, data vectors, output variables and their processor */
    NameInfo* classVars;        /* the class variables of the query rows (the node's list) */
    int32_t  classCount;
    OstrelPosImage classRecord; /* the class-value record: blanks, missing values, one text per character variable */
    int32_t  marketElements;    /* elements of MarketStates */
    MethodSpec** postVarMethods;  /* post-valuation methods in list order, null when not asked for */
    int32_t  postVarCount;
    MethodSpec** preQueryMethods; /* pre-query methods in list order, null when not asked for */
    int32_t  preQueryCount;
    MethodSpec* rollups;        /* the environment's roll-up methods (the loader's list) */
    int32_t  builds;            /* executors made on this node */
};

/*
** Build the query-stage program on an active Captain (0 on an inactive
** one, which builds nothing): a fresh executor (a previous one is
** destroyed and the method records' compiled pointers cleared first), the
** data vectors, the metadata and the POSTVAR and PREQUERY texts, parse,
** code, the method tables the run asks for (flags 0x4000, mode 0x100000),
** every execution slot linked and the output-variable processor. 0,
** 0x803FC009 after the failing phase's message, the code generation's
** status, or 0x84BFF90E when the output-variable processor cannot be made.
*/
QovStatus GenerateQueryStageCode(CaptainNode* c);
/*
** The methods of kind 1 (post-valuation) or 0 (pre-query) into their table
** of the query-stage program, in the loader's list order; a class variable
** a method reads gets its fifth attribute set to 1. The number placed, or
** 0 for an empty list, a method the loader does not give, or no memory.
*/
int32_t SetupQueryStageMethodList(CaptainNode* c, int32_t kind);
/* The Captain's query-stage program (null before step 34 made it). */
QueryStageProgram* queryStageProgramOf(const NodeState* ns);
/*
** The work of step 34 on a Captain before its sync point: in the run types
** other than PRICE and STRESS whose options stream item 14 is non-zero,
** the counterparty and mitigation data of the loaded cubes first
** (LoadCptyMitData); unless that failed, the query-stage program. The
** failing status, else the build's.
*/
QovStatus BuildQueryStage(CaptainNode* c);
/*
** Step 34 on a Captain: BuildQueryStage, the sync point, then the
** journals (with the compiler journal after a failure or under flags
** 0x100000). 0, or 0x84BFF90E after a sync point that failed.
*/
QovStatus CaptainQueryStage(CaptainNode* c);
/*
** The post-valuation methods over the summed results of a statistics
** pre-pass: n statistics rows in buffer (of the size the caller put in
** the query view's statsRowBytes), per result node its horizons of each
** output variable, and levels one class key per class variable and row.
** The pricing threads turn the weighted variables into ratios, then run
** the methods of the query-stage program over the base case and every
** state they hold, changing the sums in place. 0, or 0x803FC009 with
** "PostVar processing failed." in the task journal.
*/
QovStatus RunPostvar(CaptainNode* c, void* buffer, int32_t n, const int32_t* levels);
/*
** The post-valuation methods over the merged sets of a STRESS query by
** position (task kind 16 on thread 0): n values (the sets times the
** query's output variables times its slices), levels one class key per
** class variable and set, rows the sample row of each set. Each set's
** base case and every step of every added scenario are post-valued in
** place in the sample rows. 0, or 0x803FC009 with "PostVar processing
** failed." in the task journal.
*/
QovStatus RunPostvarStress(CaptainNode* c, int32_t n, const int32_t* levels, const int32_t* rows);
/*
** Base portfolio perturbations that change a class variable, applied once
** to the stored rows: every position of every cube is copied whole (class
** values and stored row) into a new block, perturbed there, and the new
** rows replace the cube's position rows; the rows are then full rows,
** and every position class variable takes its levels from their values.
** The new rows take the place of the old only once every cube's are
** made, so a failure leaves every cube as it was. 0 (also when already
** applied), 0x803FC002 without memory, 0x803FC009 when the class-variable
** levels cannot be made, or the status of a cube's block or container.
*/
QovStatus RunPortPertsForStress(CaptainNode* c);
/* End the query-stage executor with its compiler object and output-variable processor. */
void QueryStageProgramDestroy(NodeState* ns);
