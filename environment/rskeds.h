/*
** The risk environment object store: the environment record, the store
** handle EDS, the static kind records of the 121 object kinds, the kind
** tables through which rows are read and written, opening environments
** and loading their objects into the risk session.
** Callers: the environment lifecycle, the procedure front end, the export.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "cmpdsx.h"
#include "qov/risk.h"

struct CmpRecord;
struct SlList;

extern "C" {

/* ------------------------------------------------------------ Records */

/* A counted text with inline storage (capacity 1024). */
struct RskPathText {
    int64_t capacity;            /* 1024 */
    int64_t length;              /* characters used (the directory length for a member path) */
    char*   text;                /* points at buf */
    char    buf[1024];           /* the characters */
};

struct EDS;
struct KindTable;

/* The in-memory record of an opened environment, in the order of its fields. */
struct EnvironmentRecord {
    EnvironmentRecord* next;     /* free-list link */
    RskPathText memberPath;      /* library directory, "/", lower-case name, extension */
    int16_t  nameLen;            /* environment name as given */
    char     name[32];
    int16_t  upperNameLen;       /* the name upper-cased */
    char     upperName[32];
    char     libref[8];          /* library of the environment, blank-padded */
    int32_t  symKeyLen;          /* symbol entry: key length */
    char*    symKey;             /* key pointer (points at symKeyText) */
    char     symKeyText[41];     /* trimmed libref, ".", name, upper-cased */
    int16_t  labelLen;           /* label, at most 256 */
    char     label[256];
    int32_t  useCount;           /* records that inherit this one */
    void*    inheritHead;        /* inherit links, in request order */
    void*    inheritTail;
    int32_t  inheritEntries;     /* inherit requests processed */
    RskPathText outputDir;       /* output directory, ends with "/" */
    char     outputLibref[8];    /* libref of the output directory */
    double   processed;          /* datetime of the environment row */
    uint8_t  settings[152];      /* settings block, carried unchanged */
    char     engine[8];          /* library engine */
    uint8_t  dataMember;         /* made with member type "DATA    " */
    uint8_t  visiting;           /* mark of the circularity check */
    uint8_t  registration;       /* register with the metadata server on save */
    EDS*     store;              /* open store handle, or null */
    void*    entryBuckets;       /* entry-name table: bucket array */
    int64_t  entryBucketCount;   /* and its bucket count */
    int64_t  highestGenerated;   /* highest generated object number */
    uint8_t  sample;             /* sample environment */
    uint8_t  outputGiven;        /* an output path was supplied or stored */
    uint8_t  exists;             /* existed on disk when the record was made */
    EnvironmentRecord* symNext;  /* next record of the session's environment symbol table */
    XoCatalog* library;          /* the open catalogue while the load scans its members, else null */
};

/* Fill a record's name, libref and label (a record made by the caller, zeroed). */
void rskEnvRecordInit(EnvironmentRecord* r, const char* libref, const char* name, int32_t nameLen,
                      const char* label, int32_t labelLen);

/* The environment store handle. */
struct EDS {
    RiskSession* session;        /* owning session */
    char     libref[8];          /* libref of the environment directory; blanks when none */
    int32_t  nameLen;            /* environment name length, at most 32 */
    char*    upperName;          /* points at upperBuf */
    char*    name;               /* points at nameBuf */
    double   processed;          /* PROCESSED_DTTM as last read or written */
    double   changeCounter;      /* ENVIRONMENT_VERSION as last read or written */
    char     versionText[8];     /* VERSION_TXT */
    int32_t  versionIndex;       /* from the version text */
    char     upperBuf[32];       /* the name upper-cased */
    char     nameBuf[32];        /* the name as given */
    KindTable* keyed[121];       /* kind tables kept open for loads by key (closed by writers and rskedsClose) */
};

/* Column descriptor of a kind. */
struct RskColumn {
    const char* name;            /* column name as stored */
    int32_t  length;             /* bytes in the row (8 numeric) */
    int32_t  type;               /* 1 numeric, 2 character */
    int32_t  offset;             /* byte offset in the row */
    uint8_t  key;                /* part of the kind's unique key */
    uint8_t  parentKey;          /* part of the parent key */
    int32_t  labelSet;           /* label message group (0) */
    int32_t  labelNumber;        /* label message number (0) */
    const char* format;          /* host format, or null */
    int32_t  optional;           /* a stored table may lack the column */
};

struct KindTable;
struct RskKindInfo;

/* Callback slots, in this order. */
typedef int32_t (*RskCopyFn)(KindTable* target, KindTable* source, int32_t flags);
typedef int32_t (*RskAddFn)(KindTable* t, RiskObjectHeader* o);
typedef int32_t (*RskDeleteFn)(KindTable* t);
typedef int32_t (*RskMatchesFn)(KindTable* t, RiskObjectHeader* o);
typedef int32_t (*RskLoadFn)(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
typedef int32_t (*RskKeysFn)(KindTable* t, RiskObjectHeader* o);

inline constexpr int32_t RSK_MAX_CHILDREN = 30;
inline constexpr int32_t RSKEDS_COUNT = 121;

/* The kind record JQX_<KIND>_INFO. */
struct RskKindInfo {
    const char* tableName;       /* e.g. "JQX_FILTER" */
    const RskColumn* columns;    /* JQX_<KIND>_COLS */
    int64_t  columnCount;        /* column descriptors */
    int64_t  rowLength;          /* bytes of one row */
    int32_t  timeColumn;         /* PROCESSED_DTTM, -1 none */
    int32_t  statusColumn;       /* UPDATE_DELETE_STATUS_CD, -1 none */
    int32_t  nameColumn;         /* 0 objects, 1 children, -1 environment kind */
    int32_t  headerColumns;      /* read in header-only mode, -1 all */
    int32_t  objectType;         /* -1 none */
    int32_t  child;              /* 1 child kind */
    int32_t  children[RSK_MAX_CHILDREN]; /* child list indexes, ended by -1 */
    RskCopyFn    copy;           /* slot 0 */
    RskAddFn     add;            /* slot 1 */
    RskDeleteFn  del;            /* slot 2 */
    RskMatchesFn matches;        /* slot 3 */
    RskLoadFn    load;           /* slot 4 */
    RskKeysFn    copyKeys;       /* slot 5 */
    RskKeysFn    copyParentKeys; /* slot 6 */
    int32_t  extraHeader[6];     /* extra header columns by version index */
};

/* Open flags of rskedsOpenDS. */
inline constexpr int32_t KT_READONLY = 0x01;
inline constexpr int32_t KT_CREATE = 0x02;
inline constexpr int32_t KT_SCRATCH_NAME = 0x04;
inline constexpr int32_t KT_DELETE_ON_CLOSE = 0x08;
inline constexpr int32_t KT_KEY_INDEX = 0x10;
inline constexpr int32_t KT_HEADER_COLUMNS = 0x20;
inline constexpr int32_t KT_PARENT_INDEX = 0x40;
inline constexpr int32_t KT_WITH_CHILDREN = 0x80;

/* The handle of one opened kind table. */
struct KindTable {
    EDS*     store;              /* the environment store */
    cmpdsx_handle* table;        /* the open table */
    const RskKindInfo* kind;     /* its kind record */
    uint8_t* row;                /* row buffer */
    uint8_t* save;               /* save buffer of the same size */
    uint8_t* keyBuf;             /* key values in index order, or null */
    XoIndex* index;              /* index in use, or null */
    int32_t  flags;              /* open flags after the read-only rule */
    KindTable* children[RSK_MAX_CHILDREN]; /* child tables, null when not opened */
    cmpdsx_column* cols;         /* the table layer's column list */
    int32_t  boundCount;         /* columns bound */
    int32_t  keyLength;          /* bytes of keyBuf */
};

/* The numeric column at off of a row, and storing one. */
inline double rskRowNum(const uint8_t* row, int32_t off) {
    double v;
    std::memcpy(&v, row + off, 8);
    return v;
}
inline void rskRowSetNum(uint8_t* row, int32_t off, double v) { std::memcpy(row + off, &v, 8); }

/* ------------------------------------------------------------ Kinds */
const RskKindInfo* rskedsGetDSInfo(int32_t index);
int32_t rskedsGetObjtype(int32_t index);
int32_t rskedsDsNumFromObjtype(int32_t type);

/* ------------------------------------------------------------ Store handle */
EDS*    rskedsCreateEDS(RiskSession* s, const char* libref);
void    rskedsClose(EDS* e);
double  rskedsVersion(const EDS* e);
const char* rskedsEnvName(const EDS* e);
int32_t rskedsEnvNameLength(const EDS* e);
const char* rskedsGetVersionString(void);
int32_t EnvironmentVersion(const char* versionText);

/* ------------------------------------------------------------ Kind tables */
/* The kind's table opened for reading by key (0x91), kept open in the store for later loads; null when it does not open. */
KindTable* rskedsKeyedTable(EDS* store, int32_t index);
KindTable* rskedsOpenDS(EDS* store, int32_t index, int32_t flags);
KindTable* rskedsOpenDSStr(EDS* store, const RskKindInfo* kind, int32_t index, int32_t flags);
/* Closes the children, then the table: the first failing close status, else 0. */
int32_t rskedsCloseDS(KindTable* t);
int32_t rskedsExistsDS(EDS* store, int32_t index);
int32_t rskedsInitConfigStr(EDS* store, const RskKindInfo* kind, int32_t index, cmpdsx_request* cfg,
                            cmpdsx_column* cols);
int32_t rskedsInitConfig(EDS* store, int32_t index, cmpdsx_request* cfg, cmpdsx_column* cols);
int32_t rskedsReadDS(KindTable* t);
int32_t rskedsWriteDS(KindTable* t, RiskObjectHeader* o);
void    rskedsResetDS(KindTable* t);
uint8_t* rskedsDataDS(KindTable* t);
int32_t rskedsSetIndexValuesFromBuf(KindTable* t, int32_t keyKind);
int32_t rskedsDeleteKeyDS(KindTable* t);
int32_t rskedsReadOptionDS(KindTable* t);
int32_t rskedsWriteCharOptionDS(KindTable* t);
int32_t rskedsWriteNumOptionDS(KindTable* t);

/* Generic callbacks. */
int32_t rskedsDefCopy(KindTable* target, KindTable* source, int32_t flags);
int32_t rskedsDefAdd(KindTable* t, RiskObjectHeader* o);
int32_t rskedsDefDelete(KindTable* t);
int32_t rskedsDefMatches(KindTable* t, RiskObjectHeader* o);
int32_t rskedsDefCopyKeysToBuf(KindTable* t, RiskObjectHeader* o);
int32_t copyParentKeysToBufFP_GENERIC_CHILD(KindTable* t, RiskObjectHeader* parent);
int32_t rskedsDefLoad(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Common-column helpers. */
int32_t fillRowBufFromObj_POBJF(KindTable* t, RiskObjectHeader* o, char* nameCol, char* usnCol, char* labelCol,
                                char* longLabelCol, double* timeCol, char* versionCol);
int32_t addFP_SimpleList(KindTable* t, RiskObjectHeader* parent, const NameValue* item, char* parentCol,
                         char* itemCol, double* timeCol, char* versionCol, int32_t upcase);
int32_t loadFP_POBJF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly, const char* nameCol, const char* usnCol,
                     const char* labelCol, double processed, const char* longLabelCol);

/* Child tables. */
int32_t rskedsLoadChildTable(KindTable* parent, int32_t childIndex, RiskObjectHeader* o);
int32_t rskedsSaveChildTable(KindTable* parent, int32_t childIndex, RiskObjectHeader* o);

/* ------------------------------------------------------------ Environments */
EDS*    rskedsOpen(RiskSession* s, const char* libref, EnvironmentRecord* rec, const char* name, int32_t nameLen,
                   int32_t create);
int32_t rskedsExists(RiskSession* s, const char* libref, char* librefOut, EnvironmentRecord* rec, const char* name,
                     int32_t nameLen, RskPathText* pathOut, int32_t firstOnly);
int32_t rskedsUpdateProcessedTime(RiskSession* s, EnvironmentRecord* rec);
int32_t rskedsIsEnvChangedOnDisk(RiskSession* s, EnvironmentRecord* rec);
int32_t copyFP_ENVIRONMENT(KindTable* target, KindTable* source, int32_t flags);
int32_t addFP_ENVIRONMENT(KindTable* t, RiskObjectHeader* o);
/* A valid environment name: 1 to 32 letters, digits or '_'. */
int32_t rskedsValidName(const char* name, int32_t len);

/* ------------------------------------------------------------ Loading */
int32_t rskedsLoadAllRiskObjects(RiskSession* s, EnvironmentRecord* rec, int32_t own, RiskSymTable* table,
                                 int32_t type, int32_t headerOnly);
int32_t rskedsLoadRiskObject(RiskSession* s, RiskObjectHeader* o);
/* Refill block size of a free group in objects, and taking one object (598/2797 once when the block fails). */
int32_t rskedsFreeBlock(int32_t group);
RiskObjectHeader* rskedsTakeObject(RiskSession* s, int32_t group);

/* ------------------------------------------------------------ Variables */
int32_t addFP_VARIABLE(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_VARIABLE_DIM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE_DIM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_VARIABLE_ARR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE_ARR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_VARIABLE_REF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE_REF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_VARIABLE_CAT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE_CAT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_VARIABLE_TG(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_VARIABLE_TG(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Data objects and sources */
int32_t addFP_INSTDATA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_INSTDATA_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MARKETDATA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MARKETDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MARKETDATA_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MARKETDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_SOURCE(KindTable* t, RiskObjectHeader* o);
int32_t addFP_SOURCE_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SOURCE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Kind callback helpers */
/* Main-kind header columns (key, names, labels, processed time, version at 841) into the reset row; a status. */
int32_t rskedsMainHeader(KindTable* t, RiskObjectHeader* o);
/* A main kind's row (header columns only) and, once written, its one child kind: the first nonzero status. */
int32_t rskedsMainAdd(KindTable* t, RiskObjectHeader* o, int32_t child);
/* The common part of a main kind's load from its header columns. */
int32_t rskedsMainLoadHeader(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* Bytes of a fixed-width text without trailing blanks and NULs. */
int32_t rskedsStripped(const char* p, int32_t n);
/* A text column of width bytes at off: blanks, then at most width bytes of text. */
void    rskedsPutText(KindTable* t, int32_t off, int32_t width, const char* text, int64_t len);
/* A stored table reference (library.member, or "WORK" for a member alone) into its libref, member and key columns. */
void    rskedsPutTableRef(KindTable* t, RiskObjectHeader* o, const char* text, int32_t len, int32_t libOff,
                          int32_t memOff, int32_t keyOff);
/* The stored table reference rebuilt as libref.member into out (48 bytes) and remapped through its key; 0 or nonzero. */
int32_t rskedsTableRefText(KindTable* t, int32_t libOff, int32_t memOff, int32_t keyOff, NameValue* out);
/* A text column upper-cased: blanks, then at most width bytes of text. */
void    rskedsPutUpper(KindTable* t, int32_t off, int32_t width, const char* text, int64_t len);
/* A code column: prefix and one digit; a code outside 0..9 writes nothing and gives 8 (note 598/1751). */
int32_t rskedsPutCode(KindTable* t, int32_t off, const char* prefix, int32_t code);
/* Reset the row and fill a child kind's common columns for parent o with item name (upper-cased). */
void    rskedsItemRow(KindTable* t, RiskObjectHeader* o, const NameValue* name);
/* A code column of width: prefix and the decimal code; 8 (nothing written) for a negative code or one too wide. */
int32_t rskedsPutWideCode(KindTable* t, int32_t off, int32_t width, const char* prefix, int32_t code);
/* The whole non-negative number spelled by the n characters at off into *code; 0 when they spell none. */
int32_t rskedsCodeAt(KindTable* t, int32_t off, int32_t n, int32_t* code);
/* The one-digit number at off into *code; 0 when it is not a number. */
int32_t rskedsDigitAt(KindTable* t, int32_t off, int32_t* code);
/*
** The 8-character libref of a libref column (upper-cased, blank-padded)
** as its stored key names it in this session: the key's library wins when
** the key is not missing, below 2^53 and known.
*/
void    rskedsKeyedLibref(KindTable* t, int32_t libOff, int32_t keyOff, char* out);

/* ------------------------------------------------------------ Counterparties and mitigation */
int32_t addFP_CPTYDATA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_CPTYDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_CPTYDATA_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_CPTYDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_COUNTERPARTY(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_COUNTERPARTY(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_COUNTERPARTY_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_COUNTERPARTY_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_CPTY_MET(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_CPTY_MET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MITDATA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MITDATA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MITDATA_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MITDATA_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MITIGATION(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MITIGATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_MITIGATION_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_MITIGATION_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Portfolios */
int32_t addFP_PORTFOLIO(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PORTFOLIO(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_PORTFOLIO_INSTTYPE(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PORTFOLIO_INSTTYPE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Analyses and their settings */
int32_t addFP_ANALYSIS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* Table 48 of an analysis, then its horizons sorted and made distinct; 1 without an analysis record. */
int32_t loadHorizons(KindTable* t, RiskObjectHeader* o);
int32_t addFP_ANALYSIS_ITEM_OUTVAR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_OUTVAR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_RF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_RF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_CAT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_CAT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_MIXED_SIM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_MIXED_SIM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_GROUP(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_GROUP(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_ALPHA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_ALPHA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_HORIZON(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_HORIZON(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SENS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SENS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SCENARIO(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SCENARIO(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_PERT_RF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_PERT_RF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_PERT_VAL(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_PERT_VAL(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SCEN_PMX_RF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SCEN_PMX_RF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_PLC(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_PLC(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_PLS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_PLS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_COV_SIM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_COV_SIM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_MONTE_SIM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_MONTE_SIM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_SIM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_SIM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_DELTA_VAR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_DELTA_VAR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_POS_EQ(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_POS_EQ(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_CF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_CF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_OPT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_OPT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_OPT_NUM_ELS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_OPT_NUM_ELS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_ANALYSIS_ITEM_OPT_ELEMENTS(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_ANALYSIS_ITEM_OPT_ELEMENTS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* The curves (0) or surfaces (1) of an analysis through its load list into the engine; see the definition. */
int32_t rskedsLoadPLFactors(KindTable* t, RiskObjectHeader* o, int32_t surface);
/* 598/3002 unless the name is a session variable or a risk-factor variable. */
void    rskedsCheckRiskFactor(KindTable* t, RiskObjectHeader* o, const NameValue* name);
/* The inline copula of a covariance or Monte Carlo simulation (the copula place of analyses). */
int32_t rskedsAnalysisCopula(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out);

/* ------------------------------------------------------------ Instruments and display currencies */
int32_t addFP_INSTRUMENT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTRUMENT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_INSTRUMENT_VAR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTRUMENT_VAR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_INSTRUMENT_DEF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTRUMENT_DEF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_INSTRUMENT_MET(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_INSTRUMENT_MET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* The display currencies of an environment into the session: 0 no table, 11 read, 1 a code refused. */
int32_t rskedsLoadDisplayCurrencies(RiskSession* s, EnvironmentRecord* env);
/* The session's display currencies into the working (or import target) environment; 0, 1, or the last write's status. */
int32_t rskedsSaveDisplayCurrencies(RiskSession* s);

/* ------------------------------------------------------------ Format module */
struct FmNameRecord;
/* Install and initialise the host's format module for a component and hand it its routines; 0 on success. */
int32_t fminit(const char* flag1, const char* flag2, int32_t value1, int32_t ignored1, int32_t value2, int32_t value3,
               int32_t ignored2, const FmNameRecord* component, int32_t value4, const FmNameRecord* second);
/* Hand the format component its routine table; 0, or the failing host status. */
int32_t fmgfun(void);

/* ------------------------------------------------------------ Filters */
int32_t addFP_FILTER(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_FILTER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Lifecycle services */
/* Property update of rssptyd. */
struct RssPropUpdate {
    int32_t flags;               /* RSK_PROP_PROCESSED: processed is set */
    double  processed;           /* processed time */
};
int32_t rssptyd(RiskSession* s, RiskProperties* p, const NameValue* label, const NameValue* longLabel,
                const RssPropUpdate* update);
/* The object, loaded complete on first use (a method from its environment's catalogue); null when it cannot be. */
RiskObjectHeader* rssofiq(RiskSession* s, RiskObjectHeader* o);
/*
** Loads one method's details: its records from its environment's method
** catalogue (when that is the working environment, where methods made by
** name live: then the permanent one's and each inherited one's), defined in the engine
** (rsktrnd) and its source and blocks installed (rsktrni); the entry is
** then loaded. *out (when given) gets the entry. 0, the compiler's creation
** status, the loader's status, or 1; list and the two values are not read.
*/
int32_t rsstrns(RiskSession* s, SlList* list, void* unused1, void* unused2, RiskObjectHeader** out,
                RiskObjectHeader* entry);
/* The message of table 668 that names a method type code (6801 for a code without one of its own). */
int32_t rsstrntMessage(int32_t code);
/* The display text of a method type code into buffer (size bytes, NUL-terminated); buffer. */
const char* rsstrnt(RiskSession* s, int32_t code, char* buffer, int32_t size);
/* The session's method compiler into *out, made on first need: 0, or the status of making it (1 when none results). */
int32_t rssMethodCompiler(RiskSession* s, CmpRecord** out);
/*
** Copy the method of a changed method object from its environment's method
** catalogue (the working one when it names none) into the permanent
** environment's: 0 when copied, when the object holds no method or when
** both are one environment; else the status of making the compiler or of
** the copy (import_methods).
*/
int32_t rsstrng(RiskSession* s, RiskObjectHeader* o);
int32_t rssimpGetEnv(RiskSession* s, EnvironmentRecord** first, EnvironmentRecord** second);

/* ------------------------------------------------------------ Inheritance, options, working copy */

/* A node of an inherit list: an environment reference, the libref it was stored under and its key. */
struct EnvNameNode {
    EnvNameNode* next;           /* next node, in INDEX_NO order */
    int32_t  capacity;           /* 1024 */
    int64_t  length;             /* reference length */
    char*    text;               /* points at buf: libref text, ".", name (or the name alone) */
    char     libref[8];          /* libref of the inherited environment's library */
    int64_t  key;                /* its libref key, 0 when none */
    char     buf[1024];          /* the reference */
};

/* The pool of inherit links and name nodes (made on first need; a full open makes it anew). */
QOVPool* rskedsEnvPool(RiskSession* s);
/* A zeroed cell of size bytes from a free list refilled ten at a time from pool; null without memory (598/2797 once). */
void*   rskedsTakeCell(RiskSession* s, QOVPool* pool, void** freeList, uint64_t size);
/* A cleared name node from the session's free list (blocks of ten); null without memory (598/2797 once). */
EnvNameNode* rskedsTakeNameNode(RiskSession* s);
/* Back onto the free list. */
void    rskedsGiveNameNode(RiskSession* s, EnvNameNode* n);
/*
** Read the inherit table of the environment (store, or libref and name
** opened here without create) into *out in INDEX_NO order; 0 (a missing
** table gives an empty list), 1 no memory for nodes, 8 a stored libref
** that cannot be named or an INDEX_NO or TOTAL_QTY that is not a whole
** number below 65535 and up to 65535 (598/1749), 12 no memory for the
** ordering array.
*/
int32_t rskedsLoadEnvInherit(RiskSession* s, EDS* store, const char* libref, int16_t nameLen, const char* name,
                             EnvNameNode** out);
/*
** Read the options row: label, output library (through the stored libref
** and key), sample flag; with loadLengths the session's zero identifier
** lengths; with loadChildren the four option item tables. 0, 1 when the
** output library cannot be resolved, or a child table's status.
*/
int32_t rskedsLoadEnvOptions(RiskSession* s, EDS* store, const char* libref, int16_t nameLen, const char* name,
                             int16_t* labelLen, char* label, NameValue* outlib, uint8_t* sample, int32_t loadLengths,
                             int32_t loadChildren, int32_t noCreate);
/*
** Rewrite the inherit table of the working environment (during an import,
** of its target) from the session's inherit requests: INDEX_NO and
** TOTAL_QTY by list position; a reference located through its library
** keeps its libref and key, one that is not keeps its text as the name
** when that fits 32 characters and is left out (667/4017) otherwise.
** 0 (also without an environment), 1 the table does not open, or a write status.
*/
int32_t rskedsSaveEnvInherit(RiskSession* s);
/*
** Rewrite the options row ("OPTIONS": label, output library with its key,
** sample flag, identifier lengths) and the four option item rows of the
** session's option block. 0, 1 (the table does not open, the output
** library cannot be assigned), the row's write status, else the first
** nonzero status of the option rows.
*/
int32_t rskedsSaveEnvOptions(RiskSession* s);
/* Option item rows of environments (kinds 100 to 103) and projects (80 to 83). */
int32_t addFP_OPTION_OPT(KindTable* t, RiskObjectHeader* o);
int32_t addFP_OPTION_SYS(KindTable* t, RiskObjectHeader* o);
int32_t addFP_OPTION_OUT(KindTable* t, RiskObjectHeader* o);
int32_t addFP_OPTION_ANL(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_OPTION_OPT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_OPTION_SYS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_OPTION_OUT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_OPTION_ANL(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* ---- saving (rskedssave.cpp) ---- */
/*
** Remove every kind table and the method catalogue of the store's library
** (the WORK library for a blank libref): 0, 1 without a handle, 4 when a
** table stays (logged with the count).
*/
int32_t rskedsDeleteEnv(RiskSession* s, EDS* store);
/*
** Write the session's inheritance list, options and libref table, then
** its changed objects (the deltas chains of its symbol tables), into the
** working copy work; the libref table's save-as target or null. 0, or 2,
** 3, 4, 6, 100, 101, the status of the inherit, options or libref save or
** of a table write; stops at the first failure (later kinds keep their chains).
*/
int32_t rskedsSaveDeltas(RiskSession* s, EDS* work, EnvironmentRecord* target);
/*
** Commit the working copy into the permanent environment: one save-macro
** run per kind table, the environment table last and only when every other
** kind committed (a failed commit can be repeated), then every changed
** method copied into the permanent catalogue (rsstrng; the method chain is
** kept). 0, 1 (no host anchor, 667/507; or a method copy failed), 4 (kinds
** failed, each 667/534; the methods are then not copied).
*/
int32_t rskedsSave(RiskSession* s, EDS* permanent, EDS* work);
/*
** The text of one save-macro call for kind k from source into target
** (text of 1024 bytes): its length, or -1 when a libref or name is not valid
** or a buffer would be cut (the commit then fails the kind with 667/534).
*/
int32_t rskedsFormatSaveCall(const RskKindInfo* k, const EDS* source, const EDS* target, int32_t doDelete, char* text);
/* One pass of save-as: source merged into target, 'D' rows removed with deleteRows, then the changed methods; 0, 1 or 4. */
/* Copy every changed method (the method deltas chain, kept) into the permanent catalogue; 0, or 1 at the first failure. */
int32_t rskedsSaveMethods(RiskSession* s);
int32_t realSave(RiskSession* s, EDS* target, EDS* source, int32_t deleteRows, int32_t skipEnv);
/* Save the base and then the working changes under the target; 0, 1 or 4 (the second pass only after 0). */
int32_t rskedsSaveAs(RiskSession* s, EDS* target, EDS* base, EDS* work);
/*
** Copy the whole environment source onto target (flags 0x1 keep a newer
** target, 0x2 refuse it, 0x10 key indexes; a blank libref means the WORK
** library): 0; 1 refused (also a target on the source's own physical
** library); 3 no target; 4 no source; the number of kinds that failed
** (logged); or the status of the method-catalogue copy.
*/
int32_t rskedsCopy(EDS* target, EDS* source, int32_t flags);
/*
** Merge: the base copied into the target, then the merge environment's
** rows over it and its methods imported. 0; 1 the import failed; 2 an
** environment does not open; 4 rows failed (each logged); or the status of
** the copy or of the method compiler's set-up.
*/
int32_t rskedsMerge(RiskSession* s, const char* targetLib, const char* targetName, int32_t targetLen,
                    const char* baseLib, const char* baseName, int32_t baseLen, const char* mergeLib,
                    const char* mergeName, int32_t mergeLen);
/* Stamp the working copy from the permanent row; 0, 2 a table does not open, 7 conflict, or a read or write status. */
int32_t rskedsBeginWorkingCopy(RiskSession* s, EnvironmentRecord* permanent, EnvironmentRecord* working,
                               int32_t updateHandles);
/* ------------------------------------------------------------ Library list */

/* Flags of a library node (and of the calls that ask for one). */
inline constexpr uint32_t LIB_NAMED = 0x001;     /* the environment names tables there */
inline constexpr uint32_t LIB_OWNED = 0x002;     /* the session assigned it and deassigns it at release */
inline constexpr uint32_t LIB_STORED = 0x004;    /* from an environment's libref table */
inline constexpr uint32_t LIB_EXISTING = 0x010;  /* only touch an existing node */
inline constexpr uint32_t LIB_KEEP = 0x040;      /* stays assigned and listed at release */
inline constexpr uint32_t LIB_NOLOOKUP = 0x080;  /* create without looking the list up */
inline constexpr uint32_t LIB_DERIVE = 0x100;    /* derive a libref from the path's last component */
inline constexpr uint32_t LIB_GENERATED = 0x200; /* the libref name was generated */

/* One libref the session knows. */
struct LibraryNode {
    char     libref[8];          /* upper-cased */
    char     engine[8];          /* blank for the host's default engine */
    int64_t  textCapacity;       /* bytes of text */
    int64_t  textLength;         /* length of the location text */
    char*    text;               /* physical path, or the assignment text cut before any password word + "..." */
    int64_t  scrambledCapacity;  /* bytes of scrambled, 0 when none */
    int64_t  scrambledLength;    /* including the 8-byte head */
    uint8_t* scrambled;          /* int32 0, int32 count, zscode bytes of the full assignment text */
    EnvironmentRecord* owner;    /* environment the library is used for, or null */
    uint32_t flags;              /* LIB_* */
    int32_t  saveNumber;         /* place in the search order when written, 0 none */
    LibraryNode* next;           /* next node */
};

/* The host's description of libref (8), asked with GENERIC off. */
XoStatus rskpthLibInfo(const char* libref, XoLibInfo* info);
/* Position of the first password option word (PASS=, PWD=, PASSWORD=, USING=) of text, or len. */
int32_t rskpthPasswordAt(const char* text, int32_t len);
int32_t rskpths2(RiskSession* s, EnvironmentRecord* owner, const char* libref, uint32_t flags);
LibraryNode* rskpthGetLib2(RiskSession* s, EnvironmentRecord* owner, const char* libref, uint32_t flags);
/* "_RISKCWD" or "_RISKCUR" at the location of "RISKSAMP" becomes "RISKSAMP" (libref, 8 bytes, in place). */
void    rskpthSampleLibref(RiskSession* s, char* libref);
/* Assign or reuse a libref for path (len < 0: NUL-terminated); libref (8) in and out. 0 or 1. */
int32_t rskpthPath2Lib2(RiskSession* s, EnvironmentRecord* owner, const char* engine, const char* path, int32_t len,
                        uint32_t flags, char* libref);
int32_t rskpthGetLibForPath(void* unused, const char* path, int32_t len, char* libref);
void    rskpthpl(RiskSession* s, void* a, void* b, const char* h1, const char* h2, const char* h3);
void    rskpthc(RiskSession* s);
int32_t rskpthCopyYxuFile(const char* fromLibref, const char* fromMember, int32_t fromLen, const char* toLibref,
                          const char* toMember, int32_t toLen, const char* memtype, int32_t mode);

/* ------------------------------------------------------------ Library keys */

/* A library's key for an environment and the libref the session uses for it. */
struct LibrefKeyEntry {
    int64_t  key;                /* the library's key */
    char     libref[8];          /* libref of the current session */
    int16_t  nameLen;            /* environment name: length */
    char     name[32];           /* and characters */
};

int64_t key2lib_hashfunc(const void* key, int32_t buckets, int32_t keyLength);
int32_t key2lib_compfunc(const void* a, const void* b, int32_t keyLength);
int64_t lib2key_hashfunc(const void* key, int32_t buckets, int32_t keyLength);
int32_t lib2key_compfunc(const void* a, const void* b, int32_t keyLength);
/* Create both key tables of the session (29 buckets each); 1 when either cannot be made. */
int32_t rskpthCreateKeyLibHashes(RiskSession* s);
void    rskpthDestroyKeyLibHashes(RiskSession* s);
LibrefKeyEntry* rskpthFindKey2Lib(RiskSession* s, const char* name, int32_t nameLen, int64_t key);
LibrefKeyEntry* rskpthFindLib2Key(RiskSession* s, const EnvironmentRecord* env, const char* libref);
LibrefKeyEntry* rskpthFindOrCreateKeyLib(RiskSession* s, const EnvironmentRecord* env, const char* libref);
LibrefKeyEntry* rskpthFindLibKey(RiskSession* s, const EnvironmentRecord* env);
/* The key of libref for env as a number; the missing value when there is none. */
double  rskpthFindLibrefKey(RiskSession* s, const EnvironmentRecord* env, const char* libref);
/* Enter e in the library-to-key table, then the key-to-library one (undoing the first when the second fails); 0 or 1. */
int32_t rskpthEnterKey(RiskSession* s, LibrefKeyEntry* e);
double  rskedsFindLibrefKey(RiskSession* s, const EnvironmentRecord* env, const char* libref);
/* A stored key: truncated when not missing and below 2^53, else 0. */
int64_t rskedsValidateKey(double v);
int32_t rskedsUpdatePathUsingLibrefKey(void);

/* ------------------------------------------------------------ Child-row lists */

/* A node of a child-row list (24 bytes). */
struct RskListNode {
    RskListNode* next;           /* next node of the collector or the free list */
    void*    item;               /* the collected item */
    double   index;              /* the row's INDEX as stored */
};
static_assert(sizeof(RskListNode) == 24);

/* The collector a parent loader hangs on its object's scratch slot. */
struct RskCollector {
    RskListNode* head;           /* first node */
    RskListNode* tail;           /* last node */
    int64_t  count;              /* nodes */
};

typedef int32_t (*RskConsumeFn)(RiskSession* s, void* arg, void* item);
typedef void (*RskFreeItemFn)(RiskSession* s, void* item);

/* 1 with *out = v when v is a whole number in [0, count), else 0. */
int32_t rskedsListPosition(double v, int64_t count, int32_t* out);
/* Append item with its stored index to the collector; 1 without memory (598/2797 once). */
int32_t rskedsCollect(RiskSession* s, RskCollector* c, void* item, double index);
int32_t rskedsCollectRowName(KindTable* t, RskCollector* c, int32_t capacity, int32_t indexOffset);
int32_t rskedsCollectItemRow(KindTable* t, RiskObjectHeader* parent, int32_t capacity);
/* Row collectors of the project's ordered item kinds (68, 70 to 74, 106, 115, 117 to 120). */
int32_t loadFP_PROJECT_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_PRJ(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_TRADE(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_POSTV(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_POSTP(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_ANALYSIS(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_SEQUENCE(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_COMP(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_PQUERY(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_ROLLUP(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_INPUT(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_PROJECT_ITEM_METHOD_CINPUT(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_SOURCE_ITEM(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t loadFP_TRANSMAT_ITEM(KindTable* t, RiskObjectHeader* parent, int32_t headerOnly);
int32_t rskedsOrderCollected(RiskSession* s, RskCollector* c, const char* table, RskConsumeFn consume, void* arg,
                             RskFreeItemFn freeItem);
/* A zeroed name node (its name over its own 32 characters) from the session's free list; null without memory. */
RiskNameNode* rskedsTakeKindName(RiskSession* s);
/* Return the collector's nodes to the session's free list in one splice and clear it. */
void    rskedsReleaseCollector(RiskSession* s, RskCollector* c);
/* Free every collected item with freeItem (when given) and release the collector. */
void    rskedsDiscardCollected(RiskSession* s, RskCollector* c, RskFreeItemFn freeItem);
void    rskedsFreeCollectedName(RiskSession* s, void* item);
int32_t addFP_TRANSMAT(KindTable* t, RiskObjectHeader* o);
int32_t addFP_TRANSMAT_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_TRANSMAT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Projects (kinds 66 to 83, 106, 115, 117 to 120). */
int32_t addFP_PROJECT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PROJECT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
/* Load one ordered child kind and hand its names to the project in INDEX order: 0, 1015, the child status, 1 or 8. */
int32_t loadOrderedChildTable(KindTable* t, int32_t kind, RiskObjectHeader* o);
/* The copula of a covariance correlation's settings (the copula place of projects). */
int32_t rskedsProjectCopula(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out);
/* Item kinds: the filters, transformation sets and reports (plain), the ordered name lists, input data, models, buckets. */
int32_t addFP_PROJECT_ITEM_PLAIN(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PROJECT_ITEM_PLAIN(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_PROJECT_ITEM_ORDERED(KindTable* t, RiskObjectHeader* o);
int32_t addFP_PROJECT_ITEM_INPUTDS(KindTable* t, RiskObjectHeader* o);
int32_t addFP_PROJECT_ITEM_MODEL(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PROJECT_ITEM_MODEL(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_PROJECT_ITEM_BUCKET(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PROJECT_ITEM_BUCKET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Outputs with their tables and cubes, batch reports and aggregations (kinds 90 to 94). */
int32_t addFP_OUTPUT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_OUTPUT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_OUTPUT_ITEM_DATASET(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_OUTPUT_ITEM_DATASET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_OUTPUT_ITEM_CUBE(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_OUTPUT_ITEM_CUBE(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_REPORT(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_REPORT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_AGGREGATION(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_AGGREGATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Securitizations (kinds 95 to 97). */
int32_t addFP_SECURITIZATION(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SECURITIZATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_SECURITIZATION_ITEM_ORDER(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SECURITIZATION_ITEM_ORDER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_SECURITIZATION_ITEM_VAR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SECURITIZATION_ITEM_VAR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Distortion measures, scenario cash flows and drivers (kinds 107 to 114). */
int32_t addFP_DISTMSR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DISTMSR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_DISTMSR_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DISTMSR_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_SCENARIOCF(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SCENARIOCF(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_SCENARIOCF_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_SCENARIOCF_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_DRIVER(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DRIVER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_DRIVER_INSTVAR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DRIVER_INSTVAR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_DRIVER_RISKFACTOR(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DRIVER_RISKFACTOR(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_DRIVER_DRIVER(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_DRIVER_DRIVER(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* Transformation sets, time grids and parameter matrices (kinds 3 to 10). */
int32_t addFP_RFT_SET(KindTable* t, RiskObjectHeader* o);
int32_t addFP_RFT_SET_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_RFT_SET(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_RFT_SET_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_TIMEGRID(KindTable* t, RiskObjectHeader* o);
int32_t addFP_TIMEGRID_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_TIMEGRID(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_TIMEGRID_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_PARAMETER_MATRIX(KindTable* t, RiskObjectHeader* o);
int32_t addFP_PARAMETER_MATRIX_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_PARAMETER_MATRIX(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_PARAMETER_MATRIX_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Cross-classifications and statistic sets */
int32_t addFP_CROSSCLASS(KindTable* t, RiskObjectHeader* o);
int32_t addFP_CROSSCLASS_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_CROSSCLASS(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_CROSSCLASS_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_STATISTIC(KindTable* t, RiskObjectHeader* o);
int32_t addFP_STATISTIC_ITEM(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_STATISTIC(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t loadFP_STATISTIC_ITEM(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Copulas */
/*
** Where an object keeps its copula: 0 with *out (null when it has none yet
** and create is 0), -1 when by its own settings it keeps none, 1 on
** failure. An analysis or a project kind supplies one for its object type
** in the copula module's place table (with the list index of its mixture
** rows); create asks it to make an absent inline copula (rskcopulaNew).
*/
typedef int32_t (*RskCopulaPlaceFn)(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out);
/* The copula of an object by the place table: as RskCopulaPlaceFn; 1 for a type without a place. */
int32_t rskedsCopulaOf(RiskSession* s, RiskObjectHeader* o, int32_t create, RiskCopula** out);
/* Fill a copula record from the coded, flag and text columns of a copula row; 0, 8 a code is not a digit, 12 no memory. */
int32_t loadCopulaFields(KindTable* t, RiskCopula* c, const char* typeCode, const char* asymFlag,
                         const char* covCode, const char* matrix, double dof, double param);
/*
** Bracket the load of an object's mixture rows (kind 32, 50 or 79):
** preLoadCopulaNMIX hangs a gathering on the object when its copula has
** type 1; postLoadCopulaNMIX attaches the gathered components in NMIX_IDX
** order and clears the slot. Its status: 0, 8 (598/1749) when the indexes
** are not 0 to n - 1 each once (no component is attached), 1 no memory.
*/
void    preLoadCopulaNMIX(KindTable* t, RiskObjectHeader* o);
int32_t postLoadCopulaNMIX(KindTable* t, RiskObjectHeader* o);
int32_t addFP_COPULA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_COPULA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_CHILD_COPULA(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_CHILD_COPULA(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);
int32_t addFP_COPULA_NMIX(KindTable* t, RiskObjectHeader* o);
int32_t loadFP_COPULA_NMIX(KindTable* t, RiskObjectHeader* o, int32_t headerOnly);

/* ------------------------------------------------------------ Search list and libref table */

/* One directory of the session's search list. */
struct SearchDirNode {
    SearchDirNode* next;         /* next node of the list or the free list */
    NameValue path;              /* the directory (text points at room) */
    char     room[1024];         /* its characters */
    char     libref[8];          /* libref assigned to or reused for the directory */
    LibraryNode* library;        /* the directory's library node */
};

/* Callback of a concatenation walk: nonzero ends it with that answer. */
typedef int32_t (*RskPathFn)(RiskSession* s, const char* path, int32_t len, void* arg);
/* Row consumer of rskedsLoadEnvLibs: nonzero stops. */
typedef int32_t (*RskLibRowFn)(RiskSession* s, uint8_t* row, void* arg);
/* Row producer of rskedsSaveEnvLibs: 0 write the row, 10 call again, else stop with it. */
typedef int32_t (*RskLibProduceFn)(RiskSession* s, EnvironmentRecord* first, EnvironmentRecord* second, uint8_t* row,
                                   void* arg);

int32_t rskpthProcessConcatPaths(RiskSession* s, const char* text, int32_t len, RskPathFn cb, void* arg);
/* The path itself, or the first path of a concatenation (cut to out's capacity). 0. */
int32_t rskpthSinglePathFromPath(RiskSession* s, const NameValue* in, NameValue* out);
/* The location of a libref an environment names, following its stored key (0: none); 0, or 1 (note 667/4005). */
int32_t rskpthGetLibPath(RiskSession* s, const char* libref, const char* envLibref, const char* envName,
                         int32_t envNameLen, uint32_t flags, NameValue* result, int64_t key);
struct NameRecord;
/* Resolve a reference for reading a member of memtype (8); 0 found, 1 invalid or refused, 2 not found. */
int32_t rskpthg(RiskSession* s, const NameValue* ref, const char* memtype, int32_t read, char* libref,
                NameRecord* member, char* path, int32_t msg);
/* Locate the library and environment a reference names; 0 found, 1 invalid, 2 not found. */
int32_t rskpthGetLibAndEnvForRskeds(RiskSession* s, const NameValue* ref, char* libref, NameRecord* env, char* path,
                                    int32_t msg);
/* Resolve an output reference: 0 resolved, 1 refused, or the status of assigning its directory. */
int32_t rskpthw(RiskSession* s, const NameValue* ref, const char* memtype, char* libref, NameRecord* member, char* path,
                int32_t msg);
/* The libref's location reduced to its first directory; 0 or 1. */
int32_t rskpthSinglePathFromLibname(RiskSession* s, const char* libref, const char* envName, int32_t envNameLen,
                                    NameValue* result);
SearchDirNode* rskpth(RiskSession* s, const char* member, int32_t len, char* type, RskPathText* result);
SearchDirNode* rskpthz(RiskSession* s, const NameValue* file, RskPathText* result);
int32_t rskpthy(RiskSession* s, const NameValue* ref, RskPathText* result, int32_t msg);
int32_t rskpthd(RiskSession* s, const char* dir, int32_t len, int32_t append, const char* libref);
int32_t rskpthr(RiskSession* s, const char* dir, int32_t len);
void    rskpthf(RiskSession* s);
void    rskpthp(RiskSession* s, void* a, void* b, const char* h1, const char* h2, const char* h3);
int32_t rskpthRebaseSample(RiskSession* s, const char* rest, int32_t restLen, char* out);

int32_t rskedsLoadEnvLibs(RiskSession* s, EnvironmentRecord* rec, RskLibRowFn consume, void* arg);
int32_t rskedsSaveEnvLibs(RiskSession* s, EnvironmentRecord* rec, EnvironmentRecord* rec2, RskLibProduceFn produce,
                          void* arg);
int32_t rskpthDecryptLib(RiskSession* s, const uint8_t* row, const NameValue* stored, NameValue* out);
void    rskpthFreeText(RiskSession* s, char* text);
int32_t handleRowLibrefLoadAllCB(RiskSession* s, uint8_t* row, void* arg);
int32_t deleteLibrefCB(RiskSession* s, uint8_t* row, void* arg);
int32_t handleRowLibrefSaveAllCB(RiskSession* s, EnvironmentRecord* first, EnvironmentRecord* second, uint8_t* row,
                                 void* arg);
int32_t rskpthLoadEnvLibs(RiskSession* s, EnvironmentRecord* rec);
int32_t rskpthDeleteEnvLibs(RiskSession* s, EnvironmentRecord* rec);
int32_t rskpthSaveEnvLibs(RiskSession* s, EnvironmentRecord* saveAs);
int32_t rskpthfixPath(RiskSession* s, const char* memtype, const char* ref, int32_t len, uint32_t flags, char* out,
                      int32_t* outLen, EnvironmentRecord* env, int64_t key);
int32_t rskpthUpdatePathUsingLibrefKey(RiskSession* s, RiskObjectHeader* o, NameValue* ref, double storedKey);

/* ------------------------------------------------------------ Points and grids */

/* A grid of nx by ny values, the x index running fastest. */
struct RskInterpGrid {
    const double* values;        /* value (i, j) at i + nx * j */
    int32_t  nx;                 /* x coordinates */
    int32_t  ny;                 /* y coordinates */
    const double* x;             /* nx ascending */
    const double* y;             /* ny ascending */
};

/* The first dimension named name (len -1: NUL-terminated) without regard to case; null when none. */
RiskDimension* get_dimension(RiskPoint* p, const char* name, int64_t len);
double* get_dimension_value_addr(RiskPoint* p, const char* name, int64_t len);
RiskDimension* get_first_dimension_in_point(RiskPoint* p);
/* The dimension after the cursor; null at the end (the cursor stays on the last). */
RiskDimension* get_next_dimension_in_point(RiskPoint* p);
int32_t num_dimensions_in_point(const RiskPoint* p);
double  zinterpolate(const RskInterpGrid* g, const RiskPoint* p);

}  // extern "C"
