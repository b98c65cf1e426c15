/*
** The export procedure's shared records: the export context every writer
** takes first, the user statistic definitions of USERSTAT, the message and
** return-code numbers, and the writers and drivers the run calls. Included
** by the procedure (pellicor.cpp), the store writers and their tests.
*/
#pragma once

#include <cstdint>

#include "qov/ext/qovefmt.h"
#include "qov/ext/qoveitem.h"
#include "qov/kernel.h"
#include "qov/parser.h"
#include "qov/risk.h"
#include "qov/tables.h"
#include "qovcmpline.h"

extern "C" {

/* Message groups and return codes of the run. */
inline constexpr int32_t EXP_MSG_GROUP = 976;      /* the export's messages */
inline constexpr int32_t EXP_CLIENT_GROUP = 975;   /* messages shared with the client procedure */
inline constexpr int32_t EXP_RC_OK = 0;
inline constexpr int32_t EXP_RC_FAILED = 1012;     /* an export step failed */
inline constexpr int32_t EXP_RC_RESOURCE = 1016;   /* the pool or the parse block could not be had */
inline constexpr int32_t EXP_RC_STATEMENT = 3000;  /* statement error */
inline constexpr int32_t EXP_RC_ENGINE = 9999;     /* the risk engine's routines could not be installed */

/* Message numbers of group 976 (arguments in the order the callers pass them). */
enum : int32_t {
    EXP_M_NOENV = 100,       /* ENVIRONMENT= missing */
    EXP_M_ALLPROJECTS = 101, /* PROJECT= missing: every project */
    EXP_M_NOLOCATION = 102,  /* ITEMSTORELOCATION= missing: file name */
    EXP_M_NOLIBINFO = 103,   /* library information not available */
    EXP_M_NOITEMEXT = 104,   /* item-store extension not loaded */
    EXP_M_PMXFAILED = 105,   /* project, display */
    EXP_M_DATAPROJ = 106,    /* data store written: project, display */
    EXP_M_PROJFAILED = 107,  /* project, display */
    EXP_M_PROJDONE = 108,    /* project, display */
    EXP_M_ENVNOTOPEN = 114,  /* name */
    EXP_M_WRITE = 115,       /* status */
    EXP_M_DATANOTMADE = 116, /* status */
    EXP_M_ITEMNOTOPEN = 130, /* status */
    EXP_M_OUTVARS = 131,
    EXP_M_STORENOTMADE = 132, /* path or item name, status */
    EXP_M_MONTEDONE = 138,    /* project, display */
    EXP_M_MONTEFAILED = 139,  /* project, display */
    EXP_M_PATH = 150,         /* path */
    EXP_M_DATADONE = 152,     /* display */
    EXP_M_NAMETABLE = 168,
    EXP_M_ENGINE = 183,
    EXP_M_TMXFAILED = 193, /* project, display */
    EXP_M_LAGFAILED = 194, /* project, display */
    EXP_M_GENPASS = 196,   /* kind word */
    EXP_M_GENERATOR = 200,
    EXP_M_VERSIONITEM = 207,  /* item name, status */
    EXP_M_OVERRIDEDONE = 219, /* display */
    EXP_M_CPTYLOAD = 222,
    EXP_M_FUNCLIST = 234,      /* kind word */
    EXP_M_STATISSYMBOL = 241,  /* name */
    EXP_M_STATDUP = 243,       /* name */
    EXP_M_NOTFORSERVER = 257,  /* "DATA", "MONTE", "MACRO", "RMB_OVERRIDE" */
    EXP_M_SRVPROJFAILED = 258, /* project, member, library */
    EXP_M_SRVPROJDONE = 259,
    EXP_M_SRVSECOND = 260,
    EXP_M_NOENVTABLE = 261,
    EXP_M_SRVALLFAILED = 262, /* member, library */
    EXP_M_SRVALLDONE = 263,
    EXP_M_NOMETHODTABLE = 271,
    EXP_M_METHODSSENT = 276, /* member, library */
    EXP_M_ENVTABLELIB = 277,
    EXP_M_METHODTABLELIB = 278,
    EXP_M_METHODSNOTSENT = 280, /* member, library */
    EXP_M_NOSESSION = 901,      /* option that needs the risk session ONLY=NONE does not make */
    EXP_M_RELEASE = 2000,       /* release label */
};

/* Messages of group 975 the pricing program writes. */
inline constexpr int32_t EXP_M_CDF1 = 2208;        /* function, matrix */
inline constexpr int32_t EXP_M_CDF2 = 2209;

/* The export format version this system writes. */
inline constexpr int32_t EXP_STORE_VERSION = 131;
inline constexpr int32_t EXP_PATH_MAX = 1024;      /* bytes of a store path */
inline constexpr int32_t EXP_DEFAULT_SEEDS = 5000;

/* One user statistic of a USERSTAT statement. */
struct UserStatDef {
    char*    name;               /* NUL-terminated copy of the name */
    uint8_t  nameLen;            /* bytes of the name */
    char*    func;               /* NUL-terminated copy of the FUNC= name */
    uint8_t  funcLen;            /* bytes of the function name */
    char*    label;              /* NUL-terminated copy of LABEL= (empty when absent) */
    int16_t  labelLen;           /* bytes of the label */
    uint8_t  distribution;       /* DIST_TYPE= code: 1 STANDARD, 2 WITHOUT, 3 CONTRIB, 5 UNSORTED, RAW, NONE */
    UserStatDef* next;           /* next definition */
};

/* Options of the first UKXEXPORT statement. */
struct ExportServerOptions {
    const char* envName;         /* NAME= */
    int32_t     envNameLen;
    const char* label;           /* LABEL= */
    int32_t     labelLen;
    const QovpTableRef* envTable;    /* ENVTABLE= */
    uint8_t     debugJson;       /* DEBUG_JSON=YES */
    uint8_t     antithetic;      /* USE_ANTITHETIC= */
    const char* portSources;     /* PORTSOURCES= */
    int32_t     portSourcesLen;
    const QovpTableRef* methodTable; /* METHODSTABLE= */
    char*       methodLib;       /* method table library and member (lower case) */
    char*       methodMember;
    char*       envLib;          /* environment table library and member */
    char*       envMember;
    void*       handOver;        /* left by the metadata export for the method-code export */
    const char* debugDisplay;    /* DEBUG_DISPLAY= */
    const char* debugNode;       /* DEBUG_NODE= */
};

/* The export context: one per run, zero-filled at start; first argument of every writer. */
struct ExportContext {
    QOVPool*      pool;          /* "VEOEXPORT Runtime Pool": every allocation of the run */
    QovpStmtNode* statements;    /* the parsed statements */
    RiskSession*  session;       /* the risk session, null until created */
    QOVJournal*   journal;       /* "VEOEXPORT Log" */
    ExtensionRec* extSlot;       /* an extension a writer may leave, and its object */
    void*         objectSlot;
    QoveitemExt*  items;         /* the item-store extension (null in analytics-server mode) */
    QOVChar       projectPath[EXP_PATH_MAX];   /* wide project (or override) store path, zero-filled */
    QoveitemStore* projectStore; /* open project or override store root */
    QoveitemStore* dataStore;    /* open data store root */
    int32_t       traceSubmits;  /* TRACESUBMITS=YES */
    const char*   formatFileref; /* FORMATXML= fileref (8 characters), or null */
    UserStatDef*  statsHead;     /* user statistics in statement order */
    UserStatDef*  statsTail;
    int32_t       encoding;      /* session encoding id */
    uint8_t       serverMode;    /* a UKXEXPORT statement was seen */
    ExportServerOptions server;  /* options of the first UKXEXPORT statement */
    RiskObjectHeader* historyMarketData;   /* the market data LAGDATA was read from */
    ZscodeKeySet  methodKeys;    /* key set of method lines, read once per run */
    int32_t       keysState;     /* 0 not read, 1 ready, -1 refused */
    /* the ISO date texts of the analytics-server export (envdates.h), made on first use */
    QovefmtExt* fmtExt;
    QovefmtIsoFormat* dateFmt;
    QovefmtIsoFormat* datetimeFmt;
    struct EnvTable* envTable; /* the environment table's row and columns (envrow.h), made on preparing it */
};

/*
** A user statistic definition from a USERSTAT statement: 0 and *out, or 1
** when an allocation from the pool failed (the partial record stays there).
*/
int32_t parseOneUserStatStmt(QOVPool* pool, const QovpStmtNode* stmt, UserStatDef** out);

/* ---- store writers (export/store) ---- */

/*
** ANALYSES under parent: int32 count, then per analysis its name, label,
** kind (15 written as 7), kind block and output variables. 0, or non-zero.
*/
int32_t exportAnalyses(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t mode);

/*
** LAGDATA of the data store from the history market data of the project
** (project length 0: the first project that has one). 0 written or nothing
** to write, 1 failed, -1 the named project is unknown.
*/
int32_t exportLAGData(ExportContext* ctx, const char* project, int32_t projectLen);

/* Parameter matrices and transition matrices of the data store; 0, or 1 (messages written). */
int32_t exportPMXData(ExportContext* ctx, const char* project, int32_t projectLen);
int32_t exportTMXData(ExportContext* ctx, const char* project, int32_t projectLen);
/* MACROVARDATA of the data store: 0, 1, 1012 or 1016. */
int32_t exportMacroData(ExportContext* ctx);
struct ExpLeaf;
/*
** The records of WORK._macros_ (NAME, VALUE, OFFSET) into the open leaf:
** 0; 1 a write failed (976/115); 1012 the table is missing (976/134) or
** lacks a column; 1016 without memory.
*/
int32_t exportMacroTable(ExportContext* ctx, ExpLeaf* leaf);
/* FILTER and DRIVER of the override store held in ctx->projectStore; 0, or non-zero. */
int32_t exportRiskRMBOverride(ExportContext* ctx, const char* env, int32_t envLen, const char* project,
                              int32_t projectLen);

/* ---- method programs ---- */
struct ExpLeaf;

/*
** The pricing program's METHOD_ items and PRICING_FUNCTIONS under store
** for the project named by the counted text (length 0: every project);
** *prototypes is set when the program needs compiled prototypes. 0, or 1.
*/
int32_t exportPricingPLProgram(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* store,
                               const char* project, int32_t projectLen, int32_t* prototypes, int32_t mode);

/* The run's key set of method lines (read once), or null when the setting is refused. */
const ZscodeKeySet* expMethodKeys(ExportContext* ctx);
/*
** METHOD_<NAME> under parent: per written source line (not empty, first
** non-blank byte not '*'), per piece of at most 32000 bytes, its enciphered
** length (int64) and bytes. 0 written; 1 the item could not be opened or a
** write or an encipherment failed (976/115).
*/
int32_t exportMethod(ExportContext* ctx, RiskSession* s, RiskObjectHeader* method, QoveitemExt* x,
                     QoveitemStore* parent);
/*
** The source lines of the program's referenced functions into the open
** function list item, int64 length and bytes each; sets *prototypes when
** the program uses a prototype library. 0, or 1 after a failed write.
*/
int32_t exportReferencedFunctions(RiskGenProgram* program, ExpLeaf* leaf, int32_t* prototypes);
/*
** The CDF functions of every transition matrix of the session marked as
** referenced in the program: 0, or 1 after 975/2208 (first function) or
** 975/2209 (second) naming a function the program does not know.
*/
int32_t markTMXCDFs(RiskSession* s, RiskGenProgram* program);
/* PROTOSRC_OPTIONS (1 and the three flags) and PROTO_SOURCE under parent: 0, or 1. */
int32_t exportPrototypes(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t pricing,
                         int32_t transformation, int32_t mitigation);
/*
** The prototype records of a library's compiled-model store (its table
** name) into the item: 0; -1 the library has no such store; 1 it could not
** be opened, or a write failed (976/115; the item's last record is cut).
*/
int32_t write_lib2file(ExpLeaf* leaf, const char* library, int32_t libraryLen);

/* ---- drivers: the pieces of other subsystems the run calls ---- */

/*
** Open the environment named by the counted text into ctx->session
** (no library, no path, open flags 8): 0, or non-zero when it cannot be
** opened (the caller writes 114).
*/
int32_t pellicorOpenEnvironment(ExportContext* ctx, const char* name, int32_t nameLen);
/* The project-store writer: every item of ctx->projectStore; 0, or non-zero (the caller writes 107). */
int32_t exportRiskMetadata(ExportContext* ctx, const char* project, int32_t projectLen, int32_t mode);
/* The Monte Carlo store at the wide path: 0 written, > 0 failed, < 0 no Monte Carlo analysis. */
int32_t veomonte(int32_t seeds, RiskSession* s, const char* project, int32_t projectLen, const char* models,
                 int32_t modelsLen, const QOVChar* path, int32_t pathLen);
/* The analytics-server exports: 0, or non-zero. */
int32_t ExportRiskMetadataToUkx(ExportContext* ctx, const char* project, int32_t projectLen);
int32_t ExportMethodCodeUkx(ExportContext* ctx, void* handOver);
/* The readable dump of the data and project stores to fileref. */
int32_t dumpRiskMetadata(const char* dataPath, const char* projectPath, const char* fileref);

}  // extern "C"
