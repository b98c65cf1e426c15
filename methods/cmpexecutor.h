/*
** The compiled-method executor and its per-slot runtime contexts, shared
** by the loader sefrane, the runtime andrith and the grid node ostrel:
** CmpExecutor, RuntimeCtx with its FX records and work areas, the trace
** settings the node fills, and the state record of the system variables.
** The registration record FunctionDesc is the compiler's (qov/dorvex.h).
*/
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qov/dorvex.h"

extern "C" {

struct MethodSpec;

/* Executor kinds given to cmpeInstallFuncs. */
enum CmpExecutorKind : int32_t {
    CMPE_KIND_COMPUTED     = 1,   /* computed columns of query results (General) */
    CMPE_KIND_STATISTICS   = 2,   /* common functions only */
    CMPE_KIND_POSTVALUE    = 3,   /* adds OUTV_ELEM and TOP */
    CMPE_KIND_PRICING      = 4,   /* 4 to 7 add the MsgDs object */
    CMPE_KIND_TRANSFORM    = 5,
    CMPE_KIND_LOADVALUES   = 6,
    CMPE_KIND_STRESS       = 7,
    CMPE_KIND_SCENQUERY    = 8,   /* scenario query stage */
    CMPE_KIND_ROLLUP       = 9,   /* adds the ROLLUP object */
    CMPE_KIND_INPUT        = 10,
};

/* The sixteen system-variable symbols of an executor, by position. */
enum CmpSysVar : int32_t {
    CMPE_SV_BASECASE = 0, CMPE_SV_BASELINE, CMPE_SV_INSTTYPE, CMPE_SV_INSTID, CMPE_SV_BASEDATE,
    CMPE_SV_DATE, CMPE_SV_SIMCASE, CMPE_SV_SIMREP, CMPE_SV_SIMTIME, CMPE_SV_SIMHORIZON,
    CMPE_SV_MCSIMREP, CMPE_SV_MAXMCSIMREP, CMPE_SV_SCENARIONAME, CMPE_SV_PROJECTABORT,
    CMPE_SV_NUMHORIZONS, CMPE_SV_STATENUMBER, CMPE_SV_COUNT
};

/* The counterparty symbols of an executor (cptySyms), by position. */
enum CmpCptySym : int32_t {
    CMPE_CPTY_ID = 0, CMPE_CPTY_COUNTERPARTYID, CMPE_CPTY_FROMCPTY, CMPE_CPTY_FROMINST, CMPE_CPTY_TYPE
};

/* One executor per compiled program; zero-filled from the instance pool. */
struct CmpExecutor {
    void**       instance;            /* 0: the AndrithInstance */
    DvxCompiler* compiler;            /* 8: the program's compiler object */
    int32_t      kind;                /* 16: CmpExecutorKind */
    std::atomic<uint8_t> rfhCalled;   /* 20: GET_RF_BY_HORIZON flag (0 -> 1 only) */
    std::atomic<uint8_t> mitvCalled;  /* 21: SET_MIT_VAL flag (0 -> 1 only) */
    DvxSymbol*   sysVars[CMPE_SV_COUNT]; /* 24: system variables, CmpSysVar order */
    DvxSymbol*   cptyIdCpty;          /* 152: "_CPTYID_CPTY_" of the leg-variable registration */
    DvxSymbol*   cfNum;               /* 160: _cashflow_.NUM */
    DvxSymbol*   cfMatDate;           /* 168: _cashflow_.MATDATE */
    DvxSymbol*   cfMatAmt;            /* 176: _cashflow_.MATAMT */
    DvxSymbol*   cfRepDate;           /* 184: _cashflow_.REPDATE */
    DvxSymbol*   cfRepAmt;            /* 192: _cashflow_.REPAMT */
    DvxSymbol*   value;               /* 200: _VALUE_ */
    DvxSymbol*   rollup;              /* 208: object instance "_rollup_" (kind 9) */
    DvxSymbol*   msgds;               /* 216: object instance "_msgds_" (kinds 4 to 7) */
    DvxSymbol*   maxHorizonSym;       /* 224: constant "_MaxHorizon_" */
    double       maxHorizon;          /* 232: its value */
    DvxSymbol*   cptySyms[5];         /* 240: CptyId, CounterpartyId, _CPTYID_CPTY_, _CPTYID_INST_, type */
    DvxSymbol*   cfNote;              /* 280: _cashflow_.cfnote */
    DvxSymbol*   modelSyms[3];        /* 288: _model_.result, _model_.is_prob, _model_.override */
    DvxMethod*   traceOn;             /* 312: compiled "_trace_on_" */
    DvxMethod*   traceOff;            /* 320: compiled "_trace_off_" */
    int32_t      tracedMainRuns;      /* 328: traced main-block runs */
    void*        rankVals;            /* 336: ranked-values data */
    void*        tmxFirst;            /* 344: first transition-matrix context */
    void*        tmxLast;             /* 352: last; next link at byte 208 of a context */
    void*        tmxEntries;          /* 360: one entry per transition matrix, symbol first */
    int32_t      tmxEntryCount;       /* 368 */
    void*        getStat;             /* 376: GET_STATISTIC work record (32 bytes) */
    struct RuntimeCtx** contexts;     /* 384: one per execution slot */
    void*        updv[2];             /* 392: words copied into the pricing threads' data vectors */
    void*        ruRankVals;          /* 408: roll-up ranked-values data, non-null when asked */
    std::atomic<int32_t> bcValCalled; /* 416: the roll-up getBasecaseValue flag (0 -> 1 only) */
    int32_t      randSites;           /* 420: RSKRAND call sites checked, in compile order */
};
static_assert(offsetof(CmpExecutor, kind) == 16);
static_assert(offsetof(CmpExecutor, sysVars) == 24);
static_assert(offsetof(CmpExecutor, cptyIdCpty) == 152);
static_assert(offsetof(CmpExecutor, maxHorizon) == 232);
static_assert(offsetof(CmpExecutor, cptySyms) == 240);
static_assert(offsetof(CmpExecutor, traceOn) == 312);
static_assert(offsetof(CmpExecutor, tracedMainRuns) == 328);
static_assert(offsetof(CmpExecutor, tmxEntryCount) == 368);
static_assert(offsetof(CmpExecutor, contexts) == 384);
static_assert(offsetof(CmpExecutor, bcValCalled) == 416);
static_assert(sizeof(std::atomic<uint8_t>) == 1 && sizeof(std::atomic<int32_t>) == 4);

/*
** A scenario record of the pricing engine as the runtime reads it: the
** slot's stress scenario (slots 108, 109). Slot 107 reads its first word.
*/
struct StressScenario {
    int32_t         cubeHorizons;     /* 0: horizons on its physical cube */
    int32_t         rows;             /* horizon rows (entries of the horizon lists) */
    int32_t*        horizons;         /* first horizon-number list */
    int32_t*        horizons2;        /* second list, used when not null */
    int32_t         startsAtZero;     /* non-zero: the rows start with a state for horizon 0 */
    double*         states;           /* the rows (market-state data vectors) */
    char            name[33];
    char            version[33];
    int32_t         interval[12];     /* portable interval record of its horizons */
    void**          slotEntries;      /* per slot: the state values of the current position */
    int32_t         resultSet;
    int32_t         position;         /* in the run's scenario list, from 1 */
    StressScenario* next;             /* next scenario of the run's list */
};
static_assert(offsetof(StressScenario, cubeHorizons) == 0);

/* A stress result set of a physical cube (the pricing engine's; found by findResultSet). */
struct StressResultSet {
    char             name[33];        /* NUL-terminated */
    void**           slotEntries;     /* per slot: the base values of the slot's current position */
    StressScenario*  scenarios;       /* the chain of its stress scenarios */
    StressResultSet* next;            /* next result set of the cube's list */
};

/* The FX-spot state of a slot; its first field is the numeraire. */
struct FxSpotRecord {
    char       numeraire[3];          /* 0: set at installation; blanks without one */
    char       requested[3];          /* 3: last currency looked up (upper case) */
    uint8_t    reserved6[2];
    DvxSymbol* pair;                  /* 8: direct or inverted pair found, or null */
    int32_t    lookedUp;              /* 16: 1 once the requested currency was looked up */
    int32_t    inverse;               /* 20: 1 when the pair was found reversed */
    void*      chain;                 /* 24: first FxPathNode of the last search */
};
static_assert(offsetof(FxSpotRecord, pair) == 8);
static_assert(sizeof(FxSpotRecord) == 32);

/* The FX-curve state of a slot; its first 99 bytes are a reference-map key. */
struct FxCurveRecord {
    char       refType[33];           /* 0: REGISTER_FX argument 1, NUL-padded */
    char       cfCurrency[33];        /* 33: first 3 used */
    char       numeraire[33];         /* 66: first 3 used; set at installation */
    uint8_t    reserved99[5];
    DvxSymbol* curve;                 /* 104: the registered curve, or null */
    int32_t    registered;            /* 112: 1 after the instrument's first REGISTER_FX */
    int32_t    inverted;              /* 116: 1 when found under the reversed key */
    void*      warned;                /* 120: hash of warned currencies, or null */
    int32_t    warnings;              /* 128: unresolved-curve warnings of the slot */
};
static_assert(offsetof(FxCurveRecord, numeraire) == 66);
static_assert(offsetof(FxCurveRecord, curve) == 104);

/* The RINTERPOLATE spline work area of a slot. */
struct RInterpArea {
    void*   pieces;                   /* SplinePieces, null until needed */
    int64_t capacity;                 /* points of its six arrays */
};

/* The surface work area of a slot. */
struct SurfaceWorkArea {
    int32_t scan1Capacity;            /* doubles of scan buffer 1 */
    double* scan1;
    double* scan2;
    int32_t scan2Capacity;
    int32_t blockCapacity;            /* doubles of the spline array block */
    double* block;
    void*   pieces;                   /* SplinePieces, null until needed */
};

/* The runtime context of one execution slot; zero-filled from its own pool "RtExecPool". */
struct RuntimeCtx {
    MethodSpec*  method;              /* running method (loader's record), null when idle */
    int32_t      block;               /* running block; -1 after a run, 0 before the first */
    DvxExec*     exech;               /* execution handle of the running method */
    int64_t      instNum;             /* instruments started on the slot by pricing methods */
    int64_t      cptyNum;             /* counterparties started by scoring methods */
    void*        instType;            /* instrument type record (loader's) */
    void*        cptyType;            /* counterparty type record (loader's) */
    int32_t      tracePrinting;       /* 1 while the compiler prints for this slot */
    void*        stressScenario;      /* running stress scenario record; int32 index first */
    int64_t      gcScenario;          /* the GC scenario value (slots 110, 111) */
    int32_t      runStage;
    FxSpotRecord fxSpot;
    FxCurveRecord fxCurve;
    RInterpArea  rinterp;
    SurfaceWorkArea surface;
    void*        forcedHier;          /* forced-hierarchy data area */
    QOVPool*     pool;                /* the context's own pool; survives re-installation */
    int32_t      modResErrCnt;        /* model result errors */
    int32_t      statReplication;
    int32_t      statHorizon;
    int32_t      statLogicalCube;
    int32_t      statPhysicalCube;
    void*        xStrings;
    void*        xStringsCpty;
    void*        xStringBuffer;
    int32_t      rfhErrors;           /* GET_RF_BY_HORIZON errors */
    int32_t      rfhMessaged;         /* its once-only message flag */
    int32_t      waterfallErrors;
    int32_t      waterfallMessaged;
    int32_t      fxWarnings;          /* FX warning count */
    int32_t      pmxWarnings;         /* PMX warning count */
    int32_t      resultSetIdx;
    int32_t      refErrors;           /* reference-variable resolution errors */
    int32_t foldedCcys;               /* entries of foldedCcy */
    const void* foldedBy;             /* the collation object foldedCcy was upper-cased by */
    char foldedCcy[8][6];             /* currency texts as given, then upper-cased by foldedBy */
};

/* The method-trace settings a grid node fills from its run options. */
struct TraceSettings {
    int32_t      node;                /* node number shown in header lines */
    int32_t      nodeCount;           /* header lines name the node when above 1 */
    int32_t      enabled;             /* non-zero: trace on this node */
    int32_t      mode;                /* 1 PRINTALL, else PRINT */
    int32_t      traceNode;           /* node to trace, -1 every node */
    int32_t      slot;                /* the traced execution slot */
    int32_t      limit;               /* traced main-block runs; 0 or less: no limit */
    const char* const* methods;       /* method names to trace */
    int32_t      methodCount;         /* 0: every method */
    int32_t      keep;                /* methods run by a traced method are traced too */
    const char* const* instruments;   /* instrument identifiers to trace */
    int32_t      instrumentCount;     /* 0: every instrument */
    int32_t      horizonLow;          /* -1: none */
    int32_t      horizonHigh;
    int32_t      replicationLow;
    int32_t      replicationHigh;
};

/* The state record of the system variables; the caller zero-fills it first. */
struct SimTimeRecord {
    CmpExecutor* executor;            /* 0: the program's executor */
    int32_t      slot;                /* 8: execution slot */
    int32_t      baseCase;            /* 12: 1 for the base case */
    int32_t      baseline;            /* 16: nonzero for the baseline */
    int32_t      reserved20;
    double       time;                /* 24: simulation time; exactly -2 is missing */
    int32_t      horizon;             /* 32: negative is missing */
    int32_t      horizonCount;        /* 36 */
    int32_t      dateFromRunDate;     /* 40: nonzero sets _date_ to the run date */
    int32_t      replication;         /* 44: in/out: -1 current, -2 missing */
    int32_t      stateIndex;          /* 48: negative: derive the state number */
    int32_t      stateNumber;         /* 52: out */
    int32_t      baseDateFromRunDate; /* 56: nonzero sets BASEDATE to the run date */
    int32_t      keepDate;            /* 60: nonzero leaves _date_ untouched */
};
static_assert(offsetof(SimTimeRecord, time) == 24);
static_assert(offsetof(SimTimeRecord, replication) == 44);
static_assert(offsetof(SimTimeRecord, keepDate) == 60);
static_assert(sizeof(SimTimeRecord) == 64);

/* The current statistics record of a statistics thread: the built-in values, then the user values. */
struct StatsCurrent {
    double        builtIn[38];        /* builtInStats order */
    const double* user;               /* distortion measures, then user statistics */
};
/* One execution slot's entry of the GET_STATISTIC work record. */
struct GetStatSlot {
    int32_t             row;          /* the current result row */
    int32_t             reserved;
    const StatsCurrent* current;      /* the current statistics record */
};
/* The stored statistics rows of one horizon: each the built-in values, then the user values. */
struct GetStatTable {
    const double* rows;
    int64_t       rowCount;
};
/* The GET_STATISTIC work record (32 bytes), filled by the General's statistics computation. */
struct GetStatWork {
    uint8_t             called;       /* 0: 1 once a call site is compiled */
    uint8_t             reserved1[3];
    int32_t             rowDoubles;   /* 4: doubles of a stored row */
    GetStatSlot*        slots;        /* 8: one per execution slot */
    const GetStatTable* tables;       /* 16: per horizon, from the cube's first horizon */
    int32_t             slotCount;    /* 24 */
    int32_t             tableCount;   /* 28 */
};
static_assert(offsetof(GetStatWork, rowDoubles) == 4);
static_assert(offsetof(GetStatWork, tables) == 16);
static_assert(sizeof(GetStatWork) == 32);

/* The options block the program builder hands to installation and registration. */
struct CmpInstallOptions {
    int32_t maxHorizon;               /* 0: the maximum horizon */
    int32_t flags;                    /* 4: CMPE_INSTALL_* */
};
inline constexpr int32_t CMPE_INSTALL_FLAG8 = 8;  /* kept as the instance's install flag */

/* Slot 55: an executor with its compiler object, or null leaving nothing. */
CmpExecutor* createCmpExecutor(void** inst, DvxCreateParams* params);
/* Slot 56: the compiler object, the slots' contexts and pools, the executor. */
void destroyCmpExecutor(CmpExecutor* x);
/* Slot 3: contexts per slot and the kind's functions; 0 or the first failure. */
QovStatus cmpeInstallFuncs(CmpExecutor* x, int32_t kind, const CmpInstallOptions* options);
/* Slot 123: the slot's context, or null. */
RuntimeCtx* cmpeGetRuntimeCtx(CmpExecutor* x, int32_t slot);
/* The compiler's operation table of an executor (the node's compiler record), or null. */
const DvxApi* cmpeApi(const CmpExecutor* x);

/* Slots 23 to 27, 38, 43 to 48, 57 to 87, 100, 101, 105 to 111, 121, 122: the slot accessors.
** Getters take (executor, slot); setters (executor, slot, value) but for 106, 109 and 111,
** which take (executor, value, slot). A missing executor, array or context reads as noted. */
DvxSymbol* cmpeGetFxCurve(CmpExecutor* x, int32_t slot);               /* null */
FxSpotRecord* cmpeGetFxSpotResStruct(CmpExecutor* x, int32_t slot);    /* null */
FxCurveRecord* cmpeGetFxCurveResStruct(CmpExecutor* x, int32_t slot);  /* null */
char* cmpeGetFromCurrency(CmpExecutor* x, int32_t slot);               /* null */
void** cmpeGetForcedHierData(CmpExecutor* x, int32_t slot);            /* null */
QOVJournal* cmpeGetExecutionJnl(CmpExecutor* x, DvxExec* e);           /* null */
MethodSpec* cmpeGetMethodName(CmpExecutor* x, int32_t slot);           /* null */
int32_t cmpeGetMethodKind(CmpExecutor* x, int32_t slot);               /* 0 */
void* cmpeGetCmpMethod(CmpExecutor* x, int32_t slot);                  /* null */
MethodSpec* cmpeGetMethodStruct(CmpExecutor* x, int32_t slot);         /* null */
int32_t cmpeGetMethodBlock(CmpExecutor* x, int32_t slot);              /* -1 */
MethodSpec* cmpeGetParseMethodStruct(CmpExecutor* x);                  /* null */
void cmpeSetStatReplication(CmpExecutor* x, int32_t slot, int32_t v);
int32_t cmpeGetStatReplication(CmpExecutor* x, int32_t slot);          /* 0 */
void cmpeSetStatHorizon(CmpExecutor* x, int32_t slot, int32_t v);
int32_t cmpeGetStatHorizon(CmpExecutor* x, int32_t slot);              /* 0 */
void cmpeSetStatLogicalCube(CmpExecutor* x, int32_t slot, int32_t v);
int32_t cmpeGetStatLogicalCube(CmpExecutor* x, int32_t slot);          /* 0 */
void cmpeSetStatPhysicalCube(CmpExecutor* x, int32_t slot, int32_t v);
int32_t cmpeGetStatPhysicalCube(CmpExecutor* x, int32_t slot);         /* 0 */
int64_t cmpeGetInstNum(CmpExecutor* x, int32_t slot);                  /* -1 */
int64_t cmpeGetCptyNum(CmpExecutor* x, int32_t slot);                  /* 0 */
void* cmpeGetInstType(CmpExecutor* x, int32_t slot);                   /* null */
void* cmpeGetCptyType(CmpExecutor* x, int32_t slot);                   /* null */
void cmpeSetInstNumForCru(CmpExecutor* x, int32_t slot, int64_t v);
int32_t cmpeGetModResErrCnt(CmpExecutor* x, int32_t slot);             /* 0 */
void cmpeSetModResErrCnt(CmpExecutor* x, int32_t slot, int32_t v);
DvxExec* cmpeGetCmpExech(CmpExecutor* x, int32_t slot);                /* null */
int32_t cmpeGetRunStage(CmpExecutor* x, int32_t slot);                 /* 0 */
void cmpeSetRunStage(CmpExecutor* x, int32_t slot, int32_t v);
void* cmpeGetXStrings(CmpExecutor* x, int32_t slot);                   /* null */
void cmpeSetXStrings(CmpExecutor* x, int32_t slot, void* v);
void* cmpeGetXStringsCpty(CmpExecutor* x, int32_t slot);               /* null */
void cmpeSetXStringsCpty(CmpExecutor* x, int32_t slot, void* v);
void* cmpeGetXStringBuffer(CmpExecutor* x, int32_t slot);              /* null */
void cmpeSetXStringBuffer(CmpExecutor* x, int32_t slot, void* v);
RInterpArea* cmpeGetRInterp(CmpExecutor* x, int32_t slot);             /* null */
SurfaceWorkArea* cmpeGetSurfaceData(CmpExecutor* x, int32_t slot);     /* null */
void* cmpeInsertTmxCtx(CmpExecutor* x, void* ctx);                     /* previous tail */
int32_t cmpeIsGetRfhCalled(CmpExecutor* x);
void cmpeGetRfhCalled(CmpExecutor* x);
int32_t cmpeIsSetMitvCalled(CmpExecutor* x);
void cmpeSetMitvCalled(CmpExecutor* x);
int32_t cmpeIsRURankValsCalled(CmpExecutor* x);
int32_t cmpeIsGetBCValCalled(CmpExecutor* x);
int32_t cmpeGetResultSetIdx(CmpExecutor* x, int32_t slot);             /* -1 */
void cmpeSetResultSetIdx(CmpExecutor* x, int32_t v, int32_t slot);
int32_t cmpeGetScenarioIndex(CmpExecutor* x, int32_t slot);            /* -1 */
void* cmpeGetStressScenario(CmpExecutor* x, int32_t slot);             /* null */
void cmpeSetStressScenario(CmpExecutor* x, void* v, int32_t slot);
int64_t cmpeGetGCScenario(CmpExecutor* x, int32_t slot);               /* 0 */
void cmpeSetGCScenario(CmpExecutor* x, int64_t v, int32_t slot);
QovStatus cmpeAllocGetStat(CmpExecutor* x);
void* cmpeGetGetStat(CmpExecutor* x);
int32_t cmpeIsGetStatCalled(CmpExecutor* x);                           /* 0 without a record */

/* Slot 39: runs block of method m on handle e (nested: inside a run on the same slot). */
QovStatus cmpeRunMethod(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block, MethodSpec* caller,
                        int32_t nested);
/*
** Slot 39 for the model methods of model groups and model rows: as
** cmpeRunMethod when method tracing is on for the handle's slot, else
** untraced through the quick-run entry, so that a model method is never
** printed on a slot that printing was switched on for by a user method.
*/
QovStatus cmpeRunModelMethod(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block, MethodSpec* caller,
                             int32_t nested);
/* The same through the compiler's quick-run entry. */
QovStatus cmpeRunMethodQuick(CmpExecutor* x, DvxExec* e, MethodSpec* m, int32_t block);
/* Slots 40 and 41: the compiler's run initialisation and termination. */
QovStatus cmpeRunInit(CmpExecutor* x, const DvxRunRec* rec);
QovStatus cmpeRunTerm(CmpExecutor* x, const DvxRunRec* rec);
/* Pushes the trace-switch methods when tracing is enabled. */
QovStatus cmpeSetupDebugTrace(CmpExecutor* x);
/* Slot 115. */
QovStatus setupDebugTrace(void** inst, CmpExecutor* x);
/* Keeps the compiled "_trace_on_" and "_trace_off_"; the end of every symbol linking. */
void cmpeLinkTraceMeths(CmpExecutor* x);

/* Registers _DGVAL (numeric, no arguments, a run body that leaves the result as it is). */
QovStatus qovrskDGVAL_Install(void** inst, DvxCompiler* c);
/* Registers __Tornavel with the instance's bridge records as context; 1 when they cannot be made. */
QovStatus rskextlib_install(void** inst, DvxCompiler* c);

/* The node state record of an instance (word 130): its compiler record, method options,
** trace settings (null unless tracing is enabled) and one-process flag; null or 0 without one. */
ExtensionRec* rskNodeCompiler(void** inst);
uint8_t rskNodeMethodOptions(void** inst);
const TraceSettings* rskNodeTrace(void** inst);
int32_t rskNodeOneProcess(void** inst);
/* The node's result sets (cubes of the run, at least 1), a result set's store version (-1: none)
** and the node's journal. */
int32_t rskNodeResultSets(void** inst);
int32_t rskNodeCubeVersion(void** inst, int32_t set);
QOVJournal* rskNodeJournal(void** inst);
/* What the library functions read of the node's record of a cube and of the run. */
struct RskCubeInfo {
    int32_t analysisType;             /* analysis type code 1 to 18, 0 unknown */
    int32_t firstHorizon;             /* position of the cube's first horizon among the stored tables */
    int32_t horizons;                 /* horizons of the cube */
    int16_t intervalNameLength;       /* characters of intervalName */
    QOVChar intervalName[32];         /* the cube's horizon interval name */
    char    analysisName[36];         /* NUL-terminated */
    double  confidence;               /* confidence level of the run; missing without a node */
    double  creationDate;             /* creation date of the run; missing without a node */
};
/* The record of cube (zeros but for the run's settings and horizons when the node has no such cube). */
void rskNodeCubeInfo(void** inst, int32_t cube, RskCubeInfo* out);
/* The logical cubes of the node's query, the run's horizons and their dates. */
struct RskQueryCubes {
    int32_t        logicalCubes;      /* at least 1 */
    int32_t        totalHorizons;     /* horizons of all logical cubes */
    const int32_t* logicalToPhysical; /* physical cube of each logical cube; null: the same number */
    const double*  horizonDates;      /* totalHorizons dates, cube after cube; null without */
};
void rskNodeQueryCubes(void** inst, RskQueryCubes* out);
/* The horizons of a cube and, through first, the position of its first horizon. */
int32_t rskNodeCubeHorizons(void** inst, int32_t cube, int32_t* first);
/*
** Where a Captain's query rows and vectors of loaded cube `cube` begin
** among the query's slices: the logical cubes' own horizons come one after
** another (cubes of a comparison may share a horizon of the run and still
** keep their own states), so its start is the horizons of the logical
** cubes before its first; 0 when no logical cube is it. *logical (when
** asked) is that first logical cube, -1 none; *slices every logical
** cube's horizons together, at least 1.
*/
int32_t rskNodeCubeFirstSlice(void** inst, int32_t cube, int32_t* logical, int32_t* slices);
/*
** Where the horizons of a logical cube start in the run's list, given the
** first horizon its cube's record names: on a node of several logical
** cubes, after the horizons of the logical cubes before it (they come one
** after another); otherwise the recorded one.
*/
int32_t rskNodeLogicalCubeStart(void** inst, int32_t logicalCube, int32_t recorded);
/*
** The output-variable list an executor kind's lookups by name search: the
** node's client list for kind 2, and for kinds 3, 4, 6 and 7 the client
** list on the General and the roll-up list on a Captain; count -1 (and
** null) for any other kind, 0 without a node.
*/
struct NameInfo;
const NameInfo* rskNodeOutVarList(void** inst, int32_t kind, int32_t* count);
/*
** The output-variable values of the position a slot's pricing thread
** evaluates with the running execution handle (its price slice), or null
** while there are none.
*/
double* rskSlotOutVarValues(void** inst, int32_t slot, DvxExec* running);
/* 1 when the pricing instance (word 129) prices stress scenarios, else 0. */
int32_t rskPricingScenarioMode(void** inst);
/* The interval alignment code of lags in the node's run options (0: none given, or no node). */
int32_t rskNodeLagAlignment(void** inst);
/* The node's pool, or null without a node record. */
QOVPool* rskNodePool(void** inst);

/* The bridge record of one execution slot (instance word 172 holds the array). */
struct TornavelBridge {
    int32_t slot;                     /* execution slot */
    int32_t oneProcess;               /* the node's one-process flag */
};

}  // extern "C"
