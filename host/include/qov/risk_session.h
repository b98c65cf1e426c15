/*
** The risk session of the host risk engine: its record, set-up and
** discard, names, report types, code submission, the audit trail, the
** checks after an environment load and the error state. Included by
** qov/risk.h; implemented in host/riskengine.
*/
#pragma once

#include "qov/risk_methods.h"
#include "qov/risk_objects.h"

extern "C" {

/* The risk session: one per client procedure run. */
struct RiskSession {
    uint32_t tag;                     /* 'rsks' */
    QOVHandle* h;                     /* kernel handle */
    EnvironmentRecord* working;       /* current (working) environment */
    EnvironmentRecord* permanent;     /* permanent environment, or null */
    uint8_t importActive;             /* an import is under way */
    EnvironmentRecord* importWorking; /* import targets */
    EnvironmentRecord* importPermanent;
    QOVPool* pool;                                  /* session pool */
    QOVPool* objectPool;                            /* object pool (free-list blocks) */
    QOVPool* pool2;                                 /* second pool beside the session pool */
    QOVPool* keyPool;                               /* key entries */
    QOVPool* listPool;                              /* list nodes */
    RiskObjectHeader* freeObjects[RSK_FREE_GROUPS]; /* object free lists */
    int64_t objectSize[RSK_FREE_GROUPS];            /* bytes of one object of each group */
    int64_t refills;                                /* free-list blocks allocated so far */
    int64_t objectsTaken;                           /* objects taken from the free lists */
    RiskFilter* freeFilters;                        /* 96-byte filter records */
    RiskDelta* freeDeltas;                          /* deltas-chain nodes */
    int32_t oomReported;                            /* 598/2797 written once per session */
    int32_t copyMode;                               /* status columns keep what the row holds */
    int64_t listMemory;                             /* bytes allocated for object lists */
    RiskMsgContext msgContext;                      /* first argument of the messages */
    int32_t debug;                                  /* debug switch */
    void* hostAnchor;                               /* the host anchor of the session */
    uint8_t loading;                                /* set while an environment is opened */
    int32_t changeCheck;                            /* change-check switch */
    int32_t skipChecks;                             /* skip-checks switch */
    int32_t hidePaths;                              /* system-specific paths hidden in messages */
    RiskObjectList variables;                       /* the session's variables */
    RiskObjectList instruments;                     /* the session's instruments */
    RiskSymTable* symtabs[RSK_MAX_TYPE + 1];        /* one per object type */
    int32_t cptyConReady;                           /* counterparty container ready */
    int32_t mitConReady;                            /* mitigation container ready */
    int32_t idLength[4];                            /* id, counterparty, instrument, netting-set id lengths */
    int32_t defaultIdLength;                        /* default identifier length */
    RiskOptionBlock* options;                       /* the session's option block, made on first use (rskoptb) */
    void* libraries;                                /* the session's library list (the store's nodes) */
    int32_t modeWord;                               /* nonzero: libraries assigned with FILELOCKWAIT=4 */
    int32_t announce;                               /* announce every libref assigned for an environment */
    int32_t keepAll;                                /* release keeps every library */
    int32_t errorNumber;                            /* recorded error, 0 none */
    int32_t errorFatal;                             /* the recorded error stops the run */
    char errorText[256];                            /* its text, NUL-terminated */
    void* keyToLib;                                 /* library keys by key and environment (the store's table) */
    void* libToKey;                                 /* library keys by libref and environment */
    double (*keyClock)(void);                       /* clock of new library keys; null: the host clock */
    int32_t checkLibrefs;                           /* stored librefs are compared with their assignment (set) */
    void* freeListNodes;                            /* free list of child-row list nodes */
    void* searchHead;                               /* directory search list: first node (the store's) */
    void* searchTail;                               /* and last node */
    void* searchFree;                               /* free search-list nodes */
    int32_t searchOom;                              /* the search list's 598/2797 was written */
    int32_t searchOnMiss;                           /* a named library lacking a member is followed by a search */
    int64_t cptyOffset;                             /* counterparty context: running slot offset */
    int64_t cptyTotal;                              /* and running total */
    /* ---- the environment lifecycle's share of the session ---- */
    QOVPool* recordPool;            /* environment records (made on first need, kept over opens) */
    QOVPool* envPool;               /* inherit links and name nodes (made anew by every full open) */
    EnvironmentRecord* envRecords;  /* environment symbol table: every record, by its key */
    EnvironmentRecord* freeRecords; /* record free list */
    void* freeLinks;                /* inherit-link free list */
    void* freeNameNodes;            /* name-node free list */
    void* inheritHead;              /* flattened inheritance closure: first node */
    void* inheritTail;              /* and last node */
    void* inheritRequests;          /* name nodes of the request list the last open applied */
    void* inheritedEnvs;            /* inherited-environment list read from an inherit table */
    void* freeInheritedNodes;       /* free list of its nodes */
    uint8_t restrictedLoad;         /* set by rssenvy: only some kinds are loaded */
    uint8_t importInherit;          /* an import reads inherited environments too */
    uint8_t mergeMode;              /* records are not entered in the symbol table */
    uint8_t workingCopyScope;       /* the existence check applies to _RISKCUR records too */
    uint8_t hostMode;               /* the host's own open: no registration, no details */
    uint8_t audit;                  /* open, save and save-as write audit entries */
    uint8_t changed;                /* the environment holds unsaved changes */
    uint8_t freedChanges[3];        /* raised by rssofif: all three for a variable, [1] for an instrument */
    uint8_t loading2;               /* second loading byte */
    uint8_t keepLib;                /* system options KEEP_LIB, AUTO_SAVE_ENV, SEARCH, BACKUP_BEFORE_SAVE */
    uint8_t autoSaveEnv;
    uint8_t searchOption;
    uint8_t backupBeforeSave;
    uint8_t dependenciesFailed; /* the last resolution of variable dependencies failed */
    uint8_t inheritanceFailed;  /* the last resolution of instrument inheritance failed */
    int32_t auditUserLen;       /* user named in audit entries */
    char auditUser[32];
    uint8_t sessionDefaults[80]; /* copied into the settings block of a new record */
    char* savedFmtSearch;        /* FMTSEARCH when the first environment was opened, or null */
    int64_t savedFmtSearchLen;
    void* formatModule;     /* host list and format module, bound on first use */
    uint8_t* nameList;      /* every environment listed: sample byte, length byte, "lib.name", NUL */
    int64_t nameListSize;   /* bytes of nameList */
    int64_t nameListUsed;   /* bytes used */
    int32_t nameListCount;  /* entries */
    int32_t nameListWanted; /* 1: an auto-save before an open lists the environments again */
    void (*logLine)(void* arg, const char* text,
                    int64_t len); /* log route of the lifecycle's lines, null: the host log */
    void* logArg;
    RiskNameNode* freeKindNames; /* free name nodes of the environment kinds (blocks of 100) */
    RiskGenState* gen;           /* methods' generation state, made on first need */
    /* ---- the instruments' and display currencies' share of the session ---- */
    struct RiskCurrencyEntry* currencies; /* display currencies (rskcurm), in the order added */
    int32_t currencyCount;                /* entries used */
    int32_t currencyCapacity;             /* entries allocated */
    /* ---- saving ---- */
    void* submitEnv; /* run environment of submitted code (rsk_zsubmit_env), made on first need */
    void* compiler;  /* the session's method compiler record (rskicmp), or null */
    /* ---- the export's share ---- */
    RiskRftEntry* rftEntries; /* the resolved transformations (rskresveorft), in order */
    int32_t rftCount;         /* entries */
    /* ---- importing into an environment ---- */
    QOVPool* importPool; /* import records, made on the first import and kept */
    int32_t importState; /* 0 never imported, 1 an import record exists */
    void* importRecord;  /* the import record (the environment side's layout) */
    /* ---- the report registry ---- */
    RiskObjectHeader* freeReports; /* registry entries emptied out of the registry (rssrptc) */
    RiskReportType* reportTypes;   /* the report types, numbered from 1 (rskgtyi, then rskgtya) */
    int32_t reportTypeCount;
    int32_t reportTypeCapacity;
    int32_t reportTypeBase; /* the first ones, from an option block's type area (rskgtyi) */
};

/* ---- session ---- */
/* A session on kernel h with its pools; object sizes per group (0: the header's size). Null on failure. */
RiskSession* rsk_session_create(QOVHandle* h, const int64_t* objectSizes);
void rsk_session_destroy(RiskSession* s);
/* Discard every object of the session (tables, lists, free lists; the objects' pool made anew) before another environment is opened; 0, or 1 without memory. */
int32_t rskecmp(RiskSession* s);
/*
** Make the session's object tables, one per object type, each starting
** with 2^bits buckets (1 to 16); a type that has its table keeps it, and
** the counterparty and mitigation tables are left to their set-up
** routines. 0, or 1 for bad arguments or when a table cannot be made.
*/
int32_t rskaltb(RiskSession* s, int32_t bits);
/*
** Give the session an empty display-currency table for the environment
** about to be opened: the codes of the one before are dropped, the room
** for the first codes is kept or taken. 0, or 1 without memory.
*/
int32_t fill_currency_table(RiskSession* s);

/* ---- names ---- */
/* Set nv to text (len bytes, at most its capacity; storage from the session pool when it has none). 0, or 2 without memory. */
int32_t rskname(RiskSession* s, NameValue* nv, const char* text, int64_t len);
/* Store a directory (len bytes) into a search-list node's path, which has room for its capacity; 0, or 1 when it does not fit. */
int32_t rskpnam(RiskSession* s, NameValue* path, const char* dir, int64_t len);
/* Point an object's three names at their own storage (capacity 32 each). */
void rsk_object_names(RiskObjectHeader* o);

/* ---- report types ---- */
/*
** The session's report types made anew from a type area of RSK_TYPE_AREA
** blank-padded 32-character names (an option block's typeArea): its
** non-blank names, numbered from 1 in area order (a name listed twice
** keeps its first number). 0, or 1 (no area, no memory: none then).
*/
int32_t rskgtyi(RiskSession* s, const char (*area)[32]);
/* Forget the report types added since rskgtyi; those of its type area keep their numbers. */
void rskgtyc(RiskSession* s);
/* The number of a report type (case-blind, trailing blanks ignored), or 0 when the session has none of that name. */
int32_t rskgtys(RiskSession* s, const char* name, int32_t len);
/* Add a report type: *number its number; 0, or 1 (empty name, over 32 characters, no memory). */
int32_t rskgtya(RiskSession* s, const char* name, int32_t len, int32_t* number);
/* The report of that name in the session's report table (case-blind, trailing blanks ignored), or null. */
RiskObjectHeader* rskrep(RiskSession* s, const NameValue* name);

/*
** Code submission and the method compiler of the session (rsksubmit.cpp).
** rsk_zsubmit_env: the session's run environment of submitted code, made
** on first need and deleted with the session; null when it cannot be made.
** rsk_zsubmit: load text into that run environment and, with run 1, run it;
** 0 when it ran to the end, 1 otherwise (the host's messages say why).
** rskcmpg: the session's compiler record or null; rskcmpnew: make it
** when missing (rskicmp does so first), 0 or 1.
*/
void* rsk_zsubmit_env(RiskSession* s);
int32_t rsk_zsubmit(const char* text, int32_t len, void* runEnv, int32_t run);
void* rskcmpg(RiskSession* s, int32_t reserved);
int32_t rskcmpnew(RiskSession* s);

/* An entry of the audit trail: message number of table formatted with the values that follow, one line of the host log. */
void rskadtp(RiskSession* s, int32_t table, int32_t number, ...);

/* ---- the checks after an environment load (each writes one warning per fault) ---- */
/* Base, currency and reference-map variables are defined; no variable is its own base variable. 1 on a fault. */
int32_t rsk0(RiskSession* s);
/* Every instrument type's parent type is defined, and no type inherits from itself. 1 on a fault. */
int32_t rskclassResolveLoad(RiskSession* s);
/* Every parameter matrix's market data is defined (warnings only); 0. */
int32_t rskpmx0(RiskSession* s);
/* Every transition matrix's time variable is defined (warnings); 1 when a matrix has no definition, else 0. */
int32_t rsktmx0(RiskSession* s);
/*
** The models of env: the model entries of the instrument types and the
** counterparty types it owns, loaded with their methods by its kind
** tables. Their count, 0 when it has none; working (env is the working
** environment) changes nothing here.
*/
int32_t rskmodld(RiskSession* s, EnvironmentRecord* env, int32_t working);
/* The methods of env the session already holds (the others come from its catalogue on first use); their count. */
int32_t rsktrnld(RiskSession* s, EnvironmentRecord* env, int32_t working);

/* ---- errors ---- */
/* Record error number with text (len -1: NUL-terminated); severity 2 makes it fatal. */
void rskerrSetErrorValues(RiskSession* s, int32_t number, int32_t severity, const char* text, int64_t len);
int32_t rskerrGetErrorNumber(const RiskSession* s);
int32_t rskerrIsFatal(const RiskSession* s);
void rskerrClear(RiskSession* s);

}  // extern "C"
