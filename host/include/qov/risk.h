/*
** The host risk engine: the risk session, the common header of in-memory
** risk objects, case-blind symbol tables per object type with their
** deltas chains, names, the error state, the counterparty and mitigation
** set-up and the filter records. Implemented in host/riskengine (part of
** libquvirel); the environment store of the procedure libraries calls it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct EnvironmentRecord;     /* the environment record of the procedure library */
struct RiskSymTable;

/* A name value: capacity, length, text (not NUL-terminated). */
struct NameValue {
    int64_t capacity;            /* bytes at text */
    int64_t length;              /* bytes used */
    char*   text;                /* the characters */
};

inline constexpr int32_t RSK_NAME_MAX = 32;
inline constexpr int32_t RSK_LABEL_MAX = 256;
inline constexpr int32_t RSK_LONG_LABEL_MAX = 512;

/* Properties of an object. */
struct RiskProperties {
    NameValue label;             /* at most 256 bytes */
    NameValue longLabel;         /* at most 512 bytes */
    int32_t   flags;             /* RSK_PROP_*: which of the three is set */
    double    processed;         /* processed time (datetime) */
};
inline constexpr int32_t RSK_PROP_LABEL = 1;
inline constexpr int32_t RSK_PROP_PROCESSED = 2;
inline constexpr int32_t RSK_PROP_LONG_LABEL = 4;

/* Load states of an object. */
inline constexpr uint8_t RSK_LOAD_HEADER = 0;     /* header only */
inline constexpr uint8_t RSK_LOAD_COMPLETE = 1;   /* complete */
inline constexpr uint8_t RSK_LOAD_REQUESTED = 2;  /* load requested by a caller */

/* Origins of an object. */
inline constexpr int32_t RSK_ORIGIN_OWN = 1;      /* the session's working or permanent environment */
inline constexpr int32_t RSK_ORIGIN_OTHER = 2;    /* any other environment */
inline constexpr int32_t RSK_ORIGIN_OVER = 3;     /* own load over an object of another environment */

/* The common header of every risk object, in this order. */
struct RiskObjectHeader {
    RiskObjectHeader* next;      /* free-list and list link */
    NameValue usn;               /* the name as the user spelled it */
    NameValue name;              /* the name */
    int32_t   type;              /* object type */
    NameValue name2;             /* second name; "_RSKOBJ_<n>" marks a generated name */
    EnvironmentRecord* env;      /* owning environment */
    int32_t   origin;            /* RSK_ORIGIN_* */
    int32_t   listIndex;         /* kind's list index */
    int32_t   deleted;           /* 1 deleted */
    void*     scratch;           /* load scratch slot of the kind's callbacks */
    RiskProperties props;        /* label, long label, processed time */
    uint8_t   loadState;         /* RSK_LOAD_* */
    int32_t   loadOrigin;        /* a registry entry's or report's report type number (0 none) */
    void*     payload;           /* the kind's own record, null until made */
    char      usnBuf[RSK_NAME_MAX];   /* storage of usn */
    char      nameBuf[RSK_NAME_MAX];  /* storage of name */
    char      name2Buf[RSK_NAME_MAX]; /* storage of name2 */
};

/* A node of a deltas chain: an object changed since the last save. */
struct RiskDelta {
    RiskDelta*        next;      /* next node */
    RiskObjectHeader* object;    /* the object, or null when it was removed */
};

/* {head, tail, count} of an object list. */
struct RiskObjectList {
    RiskObjectHeader* head;      /* first object */
    RiskObjectHeader* tail;      /* last object */
    int64_t           count;     /* objects */
};

/* The message context: its kind chooses variants of some message tables. */
struct RiskMsgContext {
    int32_t kind;                /* 1, 21, 41, 61, 81 (see the message writers) */
    int32_t reserved;            /* 0 */
};

/* Filter record (96 bytes): the host's form of a position filter. */
struct RiskFilter {
    RiskFilter* next;            /* 0: free-list link */
    NameValue   name;            /* 8: the filter's name */
    int32_t     textLen;         /* 32: length of the filter text */
    int32_t     reserved36;      /* 36 */
    const char* text;            /* 40: the filter text (data, never run) */
    uint8_t     reserved48[48];  /* 48 */
};
static_assert(sizeof(RiskFilter) == 96);
static_assert(offsetof(RiskFilter, text) == 40);

/* One named coordinate of a point. */
struct RiskDimension {
    RiskDimension* next;         /* successor */
    int64_t  nameLen;            /* name length */
    char*    name;               /* name text, not NUL-terminated */
    double   value;              /* the coordinate value (the coordinate quantity) */
    int32_t  unit;               /* unit code 0..5 */
};

/* A point: its dimensions in the order they were inserted, and the walk's cursor. */
struct RiskPoint {
    RiskDimension* head;         /* first dimension */
    RiskDimension* cursor;       /* the dimension the last walk step returned */
    RiskDimension* tail;         /* last dimension */
};

/* A node of a variable's name lists (array elements, categories, reference-map texts). */
struct RiskNameNode {
    RiskNameNode* next;          /* next node */
    NameValue name;              /* the text (capacity 32) */
    char      buf[RSK_NAME_MAX]; /* its storage */
};

/* The data-type descriptor of a variable. */
struct RiskDataType {
    int32_t code;                /* data-type code */
    int32_t character;           /* 1 character values, 0 numeric */
};

/* A time grid a variable's dimension spans. */
struct RiskGridSlot {
    RiskObjectHeader* grid;      /* the time-grid object */
    NameValue dimension;         /* the dimension name */
    char      dimensionBuf[RSK_NAME_MAX];
};

inline constexpr uint8_t RSK_VAR_SINGLE_GRID = 0x08;   /* flags bit 3: the variable has a single time grid */

/* The variable object (object type 12): the common header and the variable's own fields. */
struct RiskVariable {
    RiskObjectHeader h;          /* common header */
    int32_t  kind;               /* kind code */
    int32_t  role;               /* role code */
    int32_t  rollup;             /* roll-up type */
    int32_t  computation;        /* computation type */
    int32_t  settingMethod;      /* setting-method type */
    int32_t  measurementLevel;   /* interval-measurement level */
    int16_t  groupLen;           /* group name */
    char     group[RSK_NAME_MAX];/* blank-filled */
    uint8_t  drop;               /* drop from output */
    uint8_t  fx;                 /* position bytes */
    uint8_t  holding;
    uint8_t  shortPosition;
    uint8_t  alpos;
    uint8_t  flags;              /* RSK_VAR_* and the role's flags */
    uint8_t  arrayByGrid;        /* array elements come from a time grid */
    int32_t  dataType;           /* data-type code */
    RiskDataType typeDesc;       /* filled by rskcdst */
    int32_t  hostType;           /* host value type: 1 numeric, 2 character */
    int16_t  valueLength;        /* length of the values */
    int64_t  valueSize;          /* bytes of one value */
    int32_t  interpolation;      /* interpolation type */
    int32_t  lowerType;          /* lower end-point type */
    int32_t  upperType;          /* upper end-point type */
    int32_t  extrapolation;      /* extrapolation type */
    double   lowerValue;         /* end points */
    double   upperValue;
    NameValue format;            /* display format text */
    char     formatBuf[RSK_NAME_MAX];
    char     currency[3];        /* first character 0: none */
    char     currencyFrom[3];
    NameValue baseVariable;      /* base-variable name */
    char     baseBuf[RSK_NAME_MAX];
    NameValue currencyVariable;  /* currency-variable name */
    char     currencyVarBuf[RSK_NAME_MAX];
    double   volTimescale;       /* volatility time scale */
    int64_t  cptySlot;           /* counterparty slot offset, -1 none */
    RiskPoint* point;            /* dimension point, or null */
    RiskNameNode* elements;      /* array elements in order */
    RiskNameNode* categories;    /* categories in order */
    int32_t  categoryCount;
    RiskNameNode* refMap;        /* two nodes per pair: variable name, value */
    int32_t  pairCount;
    NameValue singleGrid;        /* the single time grid's name */
    char     singleGridBuf[RSK_NAME_MAX];
    RiskObjectHeader* singleGridObject;
    RiskGridSlot slots[2];       /* time grids of dimensions */
    int32_t  slotCount;
    double*  mdValue;            /* where rskmdsr reads the variable's market value, null: not read */
    double*  stdVol;             /* the variable's standard volatility, null: none known */
};

/* A pair of a data object's variable-to-column map. */
struct RiskColumnPair {
    RiskColumnPair* next;        /* next pair */
    int16_t   columnLen;         /* the host table's column */
    char      column[RSK_NAME_MAX];
    NameValue variable;          /* the environment variable */
    char      variableBuf[RSK_NAME_MAX];
};

inline constexpr int32_t RSK_TABLE_TEXT_MAX = 41;   /* library.member */

/* Instrument data (object type 13). */
struct RiskInstData {
    int32_t   layout;            /* layout code */
    NameValue typeName;          /* type name */
    char      typeBuf[RSK_NAME_MAX];
    int32_t   tableLen;          /* the host table as library.member */
    char*     table;             /* points at tableBuf */
    char      tableBuf[RSK_TABLE_TEXT_MAX + 7];
    RiskColumnPair* pairs;       /* variable-to-column map in order */
    int32_t   pairCount;
};

/* The interval of market data: its name. */
struct RiskIntervalName {
    int16_t     length;          /* name length, 0 none */
    const char* text;            /* name */
};

/* Market-data flags. */
inline constexpr uint8_t RSK_MD_VERIFIED = 0x80;
inline constexpr uint8_t RSK_MD_FX = 0x40;
inline constexpr uint8_t RSK_MD_HOLDING = 0x20;
inline constexpr uint8_t RSK_MD_ALPOS = 0x10;
inline constexpr uint8_t RSK_MD_SHORT = 0x08;

/* Market data (object type 40). */
struct RiskMarketData {
    int32_t   type;              /* type code */
    int16_t   intervalLen;       /* interval name */
    char      interval[RSK_NAME_MAX];
    char      align;             /* alignment letter, 0 none */
    int32_t   tableLen;          /* the host table as library.member */
    char*     table;
    char      tableBuf[RSK_TABLE_TEXT_MAX + 7];
    double    tolerance;         /* tolerance */
    int64_t   seed;              /* seed */
    NameValue rowColumn;         /* row (date) column */
    char      rowBuf[RSK_NAME_MAX];
    NameValue lookupColumn;      /* lookup-key column */
    char      lookupBuf[RSK_NAME_MAX];
    char      currency[3];       /* up to three characters */
    int32_t   currencyLen;
    uint8_t   flags;             /* RSK_MD_* */
    uint8_t   headerOnly;        /* made by a header-only load */
    RiskColumnPair* pairs;       /* variable-to-column map in order */
    int32_t   pairCount;
};

/* A data set named by a source. */
struct RiskDataSetRef {
    RiskDataSetRef* next;        /* next of the list */
    NameValue name;              /* the data set's name */
    char      nameBuf[RSK_NAME_MAX];
};

/* A source (object type 9): instrument data, counterparty and mitigation data sets in order. */
struct RiskSource {
    NameValue name;              /* the source's name */
    char      nameBuf[RSK_NAME_MAX];
    int32_t   count[3];          /* per list */
    RiskDataSetRef* lists[3];    /* instrument data, counterparty data sets, mitigation data sets */
};

/* A chain of counted names (capacity 32 each), in the order they were added. */
struct RiskNameChain {
    RiskNameNode* head;          /* first name */
    RiskNameNode* tail;          /* last name */
    int32_t   count;             /* names */
};

/* A model a project runs: library.data set.model, data set.model or the model alone. */
struct RiskModelRef {
    RiskModelRef* next;          /* next model of the project */
    NameValue ref;               /* the reference (capacity 75) */
    char      buf[75];           /* its characters */
};

/*
** The copula record: the payload of a copula object (type 43), the inline
** copula of an analysis, and the covariance settings of a project's
** correlation (created there zero-filled with type 3).
*/
struct RiskCopula {
    int32_t   type;              /* copula type: 1 mixture, 2 degrees of freedom, 4 to 6 one parameter */
    int32_t   asymmetrical;      /* asymmetrical flag */
    int32_t   covarianceType;    /* covariance type */
    int32_t   hasCovarianceMatrix; /* the covariance-matrix name is set */
    NameValue covarianceMatrix;  /* covariance-matrix name (text from the session pool) */
    int32_t   componentCount;    /* type 1: mixture components */
    double    parameter;         /* type 2: degrees of freedom; types 4 to 6: the parameter */
    double*   probabilities;     /* type 1: component probabilities */
    double*   variances;         /* type 1: component variances */
};

/* The correlation settings of a project. */
struct RiskCorrelation {
    NameValue name;              /* the correlation's name (text from the session pool) */
    NameValue dataSet;           /* copula data set of a kind-3 correlation (text from the session pool) */
    RiskObjectHeader* copulaObject; /* kind 2: the loaded copula object */
    RiskCopula* settings;        /* other kinds: the covariance settings */
    uint8_t   aggregated;        /* rskaggrcfg configured the kind-3 correlation */
};

/* A cash-flow bucket of a project. */
struct RiskBucket {
    RiskBucket* next;            /* next bucket, in the project's order */
    NameValue byMethod;          /* by-method name */
    char      byMethodBuf[RSK_NAME_MAX];
    NameValue timeGrid;          /* time-grid name */
    char      timeGridBuf[RSK_NAME_MAX];
    int32_t   relative;          /* 1: the bucket starts relative to the run (start code 1) */
    double    startDay;          /* start day (start code 2); the missing value when unset */
    int32_t   noAdjust;          /* no-adjust value */
};

/* Attribute codes of rskprja. */
enum RiskProjectAttr : int32_t {
    RSK_PRJ_TRANSACTION_FILE = 1,
    RSK_PRJ_FILTER = 2,
    RSK_PRJ_INPUT_DATA = 3,
    RSK_PRJ_RFT_SET = 4,
    RSK_PRJ_ANALYSIS = 5,
    RSK_PRJ_CROSS_CLASS = 6,
    RSK_PRJ_CURRENCY = 7,
    RSK_PRJ_MODEL = 8,
    RSK_PRJ_REPORT = 9,
    RSK_PRJ_OUTPUT = 10,
    RSK_PRJ_STATISTICS = 12,
    RSK_PRJ_METHOD_PROJECT = 15,
    RSK_PRJ_OUT_LIBREF = 18,
    RSK_PRJ_BUCKET_NAME = 19,
    RSK_PRJ_METHOD_POSTVAR = 20,
    RSK_PRJ_METHOD_POSTPRICE = 21,
    RSK_PRJ_METHOD_TRADE = 23,
    RSK_PRJ_OUTPATH_LIBREF = 24,
    RSK_PRJ_SEQUENCE = 25,
    RSK_PRJ_OPTIONS_LIBREF = 26,
    RSK_PRJ_OPTIONS_TABLE = 27,
    RSK_PRJ_METHOD_COMPUTED = 28,
    RSK_PRJ_METHOD_PREQUERY = 29,
    RSK_PRJ_METHOD_ROLLUP = 30,
    RSK_PRJ_METHOD_INPUT = 31,
    RSK_PRJ_METHOD_CPTY_INPUT = 32,
};
/* rskprja's answer for an ordered item the project already lists: not added, the load goes on. */
inline constexpr int32_t RSK_PRJ_DUPLICATE = -1000;

/*
** A project (object type 30). Its input data (market data, portfolios and
** other data sets) in the order the project lists them come first; the
** export reads them as the project's market data.
*/
struct RiskProject {
    RiskDataSetRef* marketData;  /* first input data set */
    int32_t   marketDataCount;   /* input data sets */
    RiskDataSetRef* marketDataTail; /* last input data set */
    int32_t   type;              /* project type */
    NameValue transactionFile;   /* transaction file */
    char      transactionFileBuf[RSK_NAME_MAX];
    NameValue statistics;        /* statistics object */
    char      statisticsBuf[RSK_NAME_MAX];
    NameValue crossClass;        /* cross-classification */
    char      crossClassBuf[RSK_NAME_MAX];
    NameValue output;            /* output name, at most 64 characters (text from the session pool) */
    NameValue optionsTable;      /* options table */
    char      optionsTableBuf[RSK_NAME_MAX];
    NameValue bucketName;        /* cash-flow bucket name */
    char      bucketNameBuf[RSK_NAME_MAX];
    char      currency[3];       /* project currency; first character 0: none */
    char      outLibref[8];      /* output library, blank-padded */
    char      outPathLibref[8];  /* output-path library */
    char      optionsLibref[8];  /* library of the options table */
    uint8_t   nettingSet;        /* netting sets are used */
    uint8_t   nettingType;       /* netting type */
    uint8_t   addAssetLiabilityTypes; /* asset and liability types are added */
    uint8_t   repricing;         /* cash-flow repricing */
    uint8_t   relativeBucketStart; /* 0, 1 (a bucket starts relative to the run) or 2 (from the start day) */
    uint8_t   displayBucketValue; /* bucket values are displayed */
    double    runDate;           /* run date */
    int32_t   cfDistribution;    /* cash-flow distribution code */
    double    cfRatio;           /* cash-flow distribution ratio */
    int64_t   cfMaxCount;        /* maximum cash-flow count */
    int32_t   tradeTiming;       /* trade-timing code */
    double    bucketStartDay;    /* bucket start day */
    int32_t   correlationKind;   /* correlation kind */
    RiskCorrelation* correlation; /* correlation settings, null none */
    RiskNameChain filters;       /* filters */
    RiskNameChain rftSets;       /* risk-factor transformation sets */
    RiskNameChain analyses;      /* analyses, in order */
    RiskNameChain reports;       /* reports */
    RiskNameChain sequence;      /* projects run in sequence with it, in order */
    RiskNameChain projectMethods;   /* methods of the ten kinds, each in order */
    RiskNameChain tradeMethods;
    RiskNameChain postVarMethods;
    RiskNameChain postPriceMethods;
    RiskNameChain computedMethods;
    RiskNameChain preQueryMethods;
    RiskNameChain rollupMethods;
    RiskNameChain inputMethods;
    RiskNameChain cptyInputMethods;
    RiskModelRef* models;        /* models, in order */
    RiskModelRef* modelsTail;
    int32_t   modelCount;
    RiskBucket* buckets;         /* cash-flow buckets, in order */
    RiskBucket* bucketsTail;
    int32_t   bucketCount;
    struct RiskOptionBlock* options; /* the project's own option block */
};

/* A table an output produced. */
struct RiskOutputTable {
    RiskOutputTable* next;       /* next table, in order */
    NameValue name;              /* the table's name */
    char      nameBuf[RSK_NAME_MAX];
    NameValue description;       /* its description, at most 256 characters */
    char      descriptionBuf[256];
};

/* The fields of a cube entry, in their stored order. */
enum RiskCubeField : int32_t {
    RSK_CUBE_NM = 0,             /* the cube entry's name */
    RSK_CUBE_KIND,
    RSK_CUBE_IM_FOLDER,
    RSK_CUBE_IM_NAME,
    RSK_CUBE_DESCRIPTION,
    RSK_CUBE_IM_DESCRIPTION,
    RSK_CUBE_CUBE_NAME,
    RSK_CUBE_OLAP_HOST,
    RSK_CUBE_OLAP_SCHEMA,
    RSK_CUBE_OMR_DOMAIN,
    RSK_CUBE_OUT_FOLDER,
    RSK_CUBE_FIELDS,             /* 11 */
};

/* A cube an output produced: its texts (from the session pool). */
struct RiskOutputCube {
    RiskOutputCube* next;        /* next cube, in order */
    NameValue fields[RSK_CUBE_FIELDS]; /* by RiskCubeField */
};

/* Output type flags. */
inline constexpr int32_t RSK_OUT_DIR_IS_OUT_LIBREF = 1;  /* the output libref is the output directory's */
inline constexpr int32_t RSK_OUT_DERIVE_PATH = 2;        /* the path is derived (or rebuilt with RSK_OUT_DIR_LIBREF) */
inline constexpr int32_t RSK_OUT_DIR_LIBREF = 4;         /* the output directory has a libref of its own */

/* An output (object type 41): the record of one run of a project or sequence. */
struct RiskOutput {
    NameValue projectSubdir;     /* the project's subdirectory */
    char      projectSubdirBuf[64];
    NameValue sequenceSubdir;    /* the sequence's subdirectory */
    char      sequenceSubdirBuf[64];
    NameValue outputPath;        /* the output path */
    char      outputPathBuf[1024];
    NameValue outputDirPath;     /* the output directory's path */
    char      outputDirPathBuf[1024];
    NameValue project;           /* project name */
    char      projectBuf[RSK_NAME_MAX];
    NameValue sequence;          /* sequence name, empty none */
    char      sequenceBuf[RSK_NAME_MAX];
    NameValue run;               /* run name */
    char      runBuf[RSK_NAME_MAX];
    double    runTime;           /* run time, kept as stored */
    int32_t   typeFlags;         /* RSK_OUT_* */
    char      outLibref[8];      /* output libref, blank-padded */
    char      sequenceLibref[8]; /* the sequence's libref */
    char      outDirLibref[8];   /* the output directory's libref */
    RiskOutputTable* tables;     /* tables, in order */
    RiskOutputTable* tablesTail;
    int32_t   tableCount;
    RiskOutputCube* cubes;       /* cubes, in order */
    RiskOutputCube* cubesTail;
    int32_t   cubeCount;
};

/* A report type the session knows (rskgtya), by number from 1. */
struct RiskReportType {
    int32_t length;              /* characters, at most 32 */
    char    text[32];
};

/* A batch report (object type 17). */
struct RiskReport {
    NameValue typeName;          /* report type */
    char      typeBuf[RSK_NAME_MAX];
    NameValue file;              /* report file, at most 1024 characters */
    char      fileBuf[1024];
};

/* An aggregation (object type 35): a host table aggregated into a result table. */
struct RiskAggregation {
    NameValue input;             /* the input table as library.member */
    char      inputBuf[RSK_TABLE_TEXT_MAX + 7];
    int32_t   checkParent;       /* check-parent flag */
    NameValue result;            /* the result: library.member, or the member when resultLibref is set */
    char      resultBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue resultLibref;      /* the result's libref given apart, empty none */
    char      resultLibrefBuf[8];
};

/* A securitization (object type 36): a project's allocation over a data table, its orders and variables. */
struct RiskSecuritization {
    NameValue dataRef;           /* the data table as library.member */
    char      dataRefBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue extRef;            /* the external table, length 0 none */
    char      extRefBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue project;           /* project name */
    char      projectBuf[RSK_NAME_MAX];
    NameValue allocation;        /* allocation method name */
    char      allocationBuf[RSK_NAME_MAX];
    NameValue* orders;           /* order names in order (texts from the session pool) */
    int32_t   orderCount;
    NameValue* variables;        /* variable names in order (texts from the session pool) */
    int32_t   variableCount;
};

/* A distortion measure (object type 44): a distortion function with its numbered parameters. */
struct RiskDistortion {
    NameValue function;          /* the function's name, at most 60 characters */
    char      functionBuf[60];
    int32_t   type;              /* distortion type */
    int32_t   measureType;       /* measure-type flag */
    double    minReplications;   /* minimum replications, kept as stored */
    double*   parameters;        /* parameter i at position i (session pool) */
    int32_t   parameterCount;
};

/* Scenario cash flows (object type 45): a market-data name and its legs. */
struct RiskScenarioCf {
    NameValue marketData;        /* market-data name */
    char      marketDataBuf[RSK_NAME_MAX];
    char      valueFlag;         /* value flag character */
    char      keyCase;           /* key case: 'I', 'S' or blank */
    RiskNameNode* legs;          /* legs, in order */
    RiskNameNode* legsTail;
};

/* An instrument variable of a driver with its two references (texts from the session pool). */
struct RiskDriverVar {
    RiskDriverVar* next;         /* next variable */
    NameValue name;              /* the variable */
    NameValue ref1;              /* first reference, empty none */
    NameValue ref2;              /* second reference, empty none */
};

/* A driver (object type 46): a level with instrument variables, risk factors and further drivers. */
struct RiskDriver {
    double    level;             /* the level */
    RiskDriverVar* variables;    /* instrument variables (a load puts each new one first) */
    RiskNameNode* riskFactors;   /* risk factors, in order */
    RiskNameNode* riskFactorsTail;
    RiskNameNode* drivers;       /* further drivers, in order */
    RiskNameNode* driversTail;
};

/* A source line of a method. */
struct RiskMethodLine {
    int32_t     length;          /* bytes */
    const char* text;            /* the bytes, not NUL-terminated */
};

/* Direction words of a method argument: low byte input, high byte output. */
inline constexpr int32_t RSK_ARG_IN = 0x0001;
inline constexpr int32_t RSK_ARG_OUT = 0x0100;

/* An argument node of a method, in the method's order. */
struct RiskMethodArg {
    RiskMethodArg* next;         /* next argument */
    NameValue name;              /* the argument's name */
    int32_t   typeCode;          /* type code: 250 to 258 cash-flow variables */
    int32_t   nodeKind;          /* 6 reference variable, 10 cast variable, else 0 */
    NameValue castText;          /* the suffix naming a cast ("MAT"), length 0 none */
    int32_t   direction;         /* RSK_ARG_IN | RSK_ARG_OUT, 0 not an argument */
    uint8_t   skip;              /* left out of the argument list */
    const RiskObjectHeader* bound; /* the variable it is bound to, or null */
    char      descType;          /* 'n' numeric, else character */
    int32_t   declaredLength;    /* declared length of a character argument */
};

/* A method: its source lines, its kind letter and whether an export took it from a list. */
struct RiskMethod {
    RiskMethodLine* lines;       /* source lines in order */
    int32_t   lineCount;         /* lines */
    char      kind;              /* 'P' pricing, 'G' model, 'O' model override, 'L' postload, 'S' scoring,
                                    'M' mitigating, 'T' transformation ...; 'N' written in this export */
    uint8_t   chosen;            /* taken from a project's or a post-valuation method list */
    uint8_t   listed;            /* listed again in a program's re-listing pass */
    uint8_t   flags;             /* bits 1, 2 and 4: the method's options */
    uint8_t   moreFlag;          /* a further option */
    uint8_t   hidden;            /* source and arguments hidden */
    NameValue text;              /* the method's description text */
    RiskMethodArg* args;         /* argument nodes in order */
    uint32_t  preparedIn;        /* the generation state's list number it was prepared in (rskrsvt), 0 none */
    int32_t*  blocks;            /* section, start, end per block (rsktrni), or null */
    int32_t   blockCount;
    struct RiskMethodVar* vars;  /* what a check found the method to use (rsktrni mode 3), or null */
    int32_t   varCount;
    char*     source;            /* the lines' bytes (rsktrni), or null */
};

/* Categories of the variables a checked method uses. */
inline constexpr uint8_t RSK_MVAR_INPUT = 0;
inline constexpr uint8_t RSK_MVAR_OUTPUT = 1;
inline constexpr uint8_t RSK_MVAR_INTERMEDIATE = 2;

/* A variable a checked method uses: its name, its type code (1 numeric, 2 character, a variable's kind ...). */
struct RiskMethodVar {
    NameValue name;
    int32_t   typeCode;
    uint8_t   category;          /* RSK_MVAR_* */
};

/* The name, label and kind of a method to define (rsktrnd). */
struct RiskMethodDetails {
    NameValue name;
    NameValue label;             /* length 0: none */
    char      kind;              /* kind letter, 0: 'N' */
};

/* The source and blocks of a method to install (rsktrni). */
struct RiskMethodItems {
    const char*    text;         /* the lines one after another, each ended by a NUL */
    int64_t        size;         /* bytes of text */
    int32_t        lineCount;
    const int32_t* blocks;       /* section, start, end per block, or null */
    int32_t        blockCount;
};
inline constexpr int32_t RSK_TRNI_LOAD = 2;    /* rsktrni: install what an environment read */
inline constexpr int32_t RSK_TRNI_CHECK = 3;   /* rsktrni: read the source first; refuse what does not compile */

/* A prototype library the generated program refers to. */
struct RiskProtoRef {
    RiskProtoRef* next;          /* next reference */
    NameValue library;           /* the library's name */
};

/* A function of the generated program. */
struct RiskGenFunction {
    RiskGenFunction* next;       /* generation order */
    uint8_t   flags1;            /* 0x40: referenced by the program */
    uint8_t   flags2;            /* 0x40: from a prototype library; 0x01, 0x02, 0x08: no source of its own */
    void*     context;           /* its owning context */
    const char* source;          /* its lines, each ended by a NUL, one after another */
    int32_t   lineCount;         /* lines at source */
    NameValue name;              /* the function's name */
};

/* The program a generation pass leaves in the session. */
struct RiskGenProgram {
    RiskProtoRef*    protoRefs;        /* prototype libraries referred to */
    RiskGenFunction* functions;        /* in generation order */
    void*            currentFunction;  /* context of the function the compiler works on */
};

/* Line iterator of a generated function (zero-filled by the caller). */
struct RiskGenLines {
    const char* next;            /* the next line */
    int32_t     left;            /* lines still to come */
};

/* Methods of the session: objects of their own type, named like the method. */
inline constexpr int32_t RSK_TYPE_METHOD = 50;
/* Reference types of a method reference. */
inline constexpr int32_t RSK_REF_METHOD = 3;             /* a named method */
inline constexpr int32_t RSK_REF_DEFAULT_PRICING = 4;    /* the session's default pricing method */
/* The session's default pricing method: every node builds it in itself, so no export writes its source. */
inline constexpr char RSK_DEFAULT_PRICING_METHOD[] = "_QUAD_VALUE_";
/* The action of a counterparty type's scoring method; an action with a role is a model entry. */
inline constexpr int32_t RSK_CPTY_ACTION_SCORING = 1;

/* A user function of a function library: its name and its source lines. */
struct RiskFunction {
    RiskFunction* next;          /* next function of the library, in the order defined */
    NameValue name;              /* the function's name (text from the session pool) */
    const char* source;          /* its lines, each ended by a NUL, one after another */
    int32_t   lineCount;         /* lines at source */
};

/* A function library the method compiler has loaded. */
struct RiskFuncLib {
    RiskFuncLib* next;           /* next library, in the order loaded */
    char*     name;              /* the library's name (session pool) */
    int32_t   nameLen;           /* its length */
    RiskFunction* functions;     /* its functions, in the order defined */
    RiskFunction* functionsTail;
};

/* An entry of the session's program lists (136 bytes; blocks of 50 from the session pool). */
struct RiskProgEntry {
    RiskProgEntry* next;         /* 0: next entry of the list or of the free list */
    int32_t   type;              /* 8: 3 a method */
    int32_t   list;              /* 12: list code: 8 pricing program, 9 post-valuation program */
    RiskObjectHeader* method;    /* 16: the method */
    uint8_t   reserved[112];     /* 24 */
};
static_assert(sizeof(RiskProgEntry) == 136);
inline constexpr int32_t RSK_PROG_BLOCK_ENTRIES = 50;
inline constexpr int64_t RSK_PROG_BLOCK_BYTES = RSK_PROG_BLOCK_ENTRIES * static_cast<int64_t>(sizeof(RiskProgEntry));
static_assert(RSK_PROG_BLOCK_BYTES == 6800);
inline constexpr int32_t RSK_PROG_METHOD = 3;
inline constexpr int32_t RSK_LIST_PRICING = 8;
inline constexpr int32_t RSK_LIST_POSTVAR = 9;
inline constexpr int32_t RSK_LIST_INPUT = 2;        /* input program */
inline constexpr int32_t RSK_LIST_COMPUTED = 15;    /* computed-variable program: computed methods */
inline constexpr int32_t RSK_LIST_COMPROLLUP = 20;  /* computed-variable program: computed roll-up methods */
inline constexpr int32_t RSK_LIST_PREQUERY = 19;    /* pre-query program */
inline constexpr int32_t RSK_LIST_ROLLUP = 21;      /* roll-up program */

/* A method prepared for generation, with the instrument type it belongs to (null none). */
struct RiskPrepared {
    RiskPrepared* next;          /* in the order prepared */
    RiskObjectHeader* method;
    RiskObjectHeader* owner;
};

/* The session's generation state: function libraries, program lists and the generated program. */
struct RiskGenState {
    RiskFuncLib*   libraries;    /* the compiler's function libraries, in the order loaded */
    RiskFuncLib*   librariesTail;
    RiskProgEntry* freeEntries;  /* free program entries */
    RiskProgEntry* entries;      /* the program list of the pass, in the order added */
    RiskProgEntry* entriesTail;
    RiskPrepared*  prepared;     /* methods prepared for the pass */
    RiskPrepared*  preparedTail;
    RiskGenProgram program;      /* what the last generator left */
    RiskObjectHeader* defaultPricing; /* the default pricing method, made on first need */
    uint8_t        passOpen;     /* rskicmp and rskmem0 opened a pass */
    uint32_t       pass;         /* number of the prepared list, 1 on; its methods carry it */
    uint8_t        checksPrepared; /* rskcmp0 prepared a compilation's checks */
    char           checkModel[96]; /* the compilation's model catalogue "LIBREF  .cat.member", or "" */
    const void*    offered;      /* the compilation's own symbols (cmpomrl2: a CmpSymbol list), or null */
};

/* A state of a transition-matrix definition. */
struct RiskTmxState {
    NameValue* name;             /* the state's name */
    RiskTmxState* next;          /* next state */
};

/* The definition of a transition matrix, built by tmxinit. */
struct RiskTmxDef {
    int32_t   tableLen;          /* the host table as library.member */
    char*     table;
    int32_t   type;              /* matrix type */
    NameValue timeVariable;      /* time variable */
    NameValue cdf;               /* distribution function */
    NameValue inverseCdf;        /* inverse distribution function */
    int32_t   continuous;        /* continuous-time setting */
    int32_t   transitionFrom;    /* transition start */
    int16_t   intervalLen;       /* interval name */
    char      interval[RSK_NAME_MAX];
    char      align;             /* alignment letter */
    int32_t   stateCount;        /* states */
    RiskTmxState* states;        /* states in order */
};

/* The initialisation record of tmxinit (120 bytes). */
struct RiskTmxInit {
    const NameValue* name;       /* 0: the payload's name */
    const NameValue* table;      /* 8: host-table text (capacity 41) */
    int32_t   field;             /* 16: the payload's 32-bit field (the matrix type) */
    QOVPool*  pool;              /* 24: the session's second pool */
    RiskProperties* props;       /* 32: the object's properties */
    const NameValue* timeVariable;   /* 40 */
    const NameValue* cdf;        /* 48 */
    const NameValue* inverseCdf; /* 56 */
    const RiskIntervalName* interval; /* 64 */
    char      align;             /* 72: alignment letter */
    const char* states;          /* 80: state-name block, names each followed by a NUL */
    int32_t   stateCount;        /* 88 */
    int64_t   zero;              /* 96: 0 */
    int32_t   minusOne;          /* 104: -1 */
    int32_t   continuous;        /* 108 */
    int32_t   transitionFrom;    /* 112 */
    int32_t   reserved;          /* 116 */
};
static_assert(sizeof(RiskTmxInit) == 120);

/* A transition matrix (object type 28). */
struct RiskTransMat {
    NameValue name;              /* its name */
    char      nameBuf[RSK_NAME_MAX];
    int32_t   field;             /* handed to the initialisation record: the matrix type */
    RiskTmxDef* def;             /* the definition, null until built */
    RiskTmxInit* init;           /* the initialisation record */
    int32_t   states3;           /* state count of a type-3 definition */
    double    states3d;
    int32_t   type;              /* matrix type as created */
};

/* An item of a risk-factor transformation set. */
struct RiskRftItem {
    RiskRftItem* next;           /* next item */
    int32_t   type;              /* item type (one decimal digit) */
    NameValue name;              /* the item's name */
    char      nameBuf[RSK_NAME_MAX];
};

/* A risk-factor transformation set (object type 38). */
struct RiskRftSet {
    RiskRftItem* items;          /* items in order */
    int32_t   count;             /* items */
};

/* Item types of a transformation set the engine resolves to objects. */
inline constexpr int32_t RSK_RFT_METHOD = 3;      /* a transformation method */
inline constexpr int32_t RSK_RFT_LINEAR = 5;      /* a linear transformation through a parameter matrix */

/* An entry of the session's resolved transformations. */
struct RiskRftEntry {
    int32_t   type;              /* the set item's type */
    RiskObjectHeader* object;    /* the method (type 3) or parameter matrix (type 5); null for other types */
    NameValue name;              /* the object's name, else the item's */
};

/* A point of a time grid. */
struct RiskGridPoint {
    RiskGridPoint* next;         /* next point */
    double    amount;            /* amount of time units */
    int32_t   unit;              /* time-unit code; 6 a custom interval */
    int32_t   intervalLen;       /* custom-interval name length, 0 none */
    char      interval[RSK_NAME_MAX]; /* its characters */
};

/* A time grid (object type 18). */
struct RiskTimeGrid {
    RiskGridPoint* points;       /* points in order */
    RiskGridPoint* last;         /* last point */
    int32_t   count;             /* points */
    uint8_t   finished;          /* rsktgde accepted the points */
};

/* An entry of a parameter matrix's name list. */
struct RiskNameEntry {
    char*     text;              /* the name */
    int16_t   length;            /* its length */
};

/* A name list of a parameter matrix: rows, columns or dimensions. */
struct RiskNameList {
    RiskNameEntry* entries;      /* count entries */
    uint8_t   set;               /* rskpidm prepared the list */
    int32_t   count;             /* entries */
    int32_t   used;              /* entries stored so far (rskpidc's next position) */
};

/* A parameter matrix (object type 21). */
struct RiskParamMatrix {
    NameValue marketData;        /* the market-data object it belongs to */
    char      marketDataBuf[RSK_NAME_MAX];
    int32_t   linear;            /* 1 linear transformation */
    double    maxNameLen;        /* longest row, column or dimension name */
    uint8_t   hasRows;           /* rows were loaded */
    RiskNameList rows;
    uint8_t   hasColumns;        /* columns were loaded */
    RiskNameList columns;
    uint8_t   hasDimensions;     /* dimensions were stored (also set by a header-only load) */
    RiskNameList dimensions;
};

/* A variable of a hierarchy of a cross-classification. */
struct RiskHierVar {
    RiskHierVar* next;           /* next level */
    NameValue name;              /* the class variable's name */
    char      nameBuf[RSK_NAME_MAX];
    uint8_t   cross;             /* 1: the variable is crossed */
};

/* A hierarchy: its variables from level 0 on. */
struct RiskHierarchy {
    RiskHierarchy* next;         /* next hierarchy */
    RiskHierVar* vars;           /* level 0 first */
    RiskHierVar* last;           /* deepest level */
    int32_t   count;             /* levels */
};

/* A cross-classification (object type 37): its hierarchies in order. */
struct RiskCrossClass {
    RiskHierarchy* head;         /* first hierarchy */
    RiskHierarchy* tail;         /* last hierarchy */
    int32_t   count;             /* hierarchies */
};

/* A statistic of a statistic set. */
struct RiskStatistic {
    RiskStatistic* next;         /* next statistic */
    int32_t   type;              /* statistic type */
    NameValue variable;          /* the variable it is taken of */
    char      variableBuf[RSK_NAME_MAX];
    NameValue output;            /* its output name */
    char      outputBuf[RSK_NAME_MAX];
};

/* A statistic set (object type 23). */
struct RiskStatSet {
    NameValue name;              /* its own name */
    char      nameBuf[RSK_NAME_MAX];
    RiskStatistic* head;         /* statistics in order */
    RiskStatistic* tail;
    int32_t   count;             /* statistics */
};

/* Option codes of an option block run from 0 to RSK_OPTION_CODES - 1. */
inline constexpr int32_t RSK_OPTION_CODES = 340;
inline constexpr int32_t RSK_OPTION_TEXTS = 13;          /* text options */
inline constexpr int32_t RSK_OPTION_TEXT_BYTES = 1417;   /* their room: eleven of 32, one of 1024, one of 41 */

/* An option block of the engine: the session's own, or a project's. */
struct RiskOptionBlock {
    int32_t   ints[RSK_OPTION_CODES];     /* flags, integers and code digits by option code */
    double    doubles[RSK_OPTION_CODES];  /* doubles by option code */
    int16_t   textLen[RSK_OPTION_TEXTS];  /* text options: length set explicitly, 0 none */
    char      texts[RSK_OPTION_TEXT_BYTES]; /* their characters, option by option */
    char      archiveLib[8];              /* archive libref, blank-padded; blanks none */
};

/* Free lists of objects, by group; refill blocks in objects. */
enum RiskFreeGroup : int32_t {
    RSK_FREE_VARIABLES = 0,      /* 100 per block */
    RSK_FREE_INSTRUMENTS = 1,    /* 10 */
    RSK_FREE_OTHERS = 2,         /* 20 */
    RSK_FREE_TYPES = 3,          /* counterparty and mitigation types: 10 */
    RSK_FREE_DATA = 4,           /* counterparty and mitigation data: 10 */
    RSK_FREE_GROUPS = 5,
};

inline constexpr int32_t RSK_MAX_TYPE = 63;   /* object types 0..63 have a symbol table slot */

/* The risk session: one per client procedure run. */
struct RiskSession {
    uint32_t tag;                                  /* 'rsks' */
    QOVHandle* h;                                  /* kernel handle */
    EnvironmentRecord* working;                    /* current (working) environment */
    EnvironmentRecord* permanent;                  /* permanent environment, or null */
    uint8_t  importActive;                         /* an import is under way */
    EnvironmentRecord* importWorking;              /* import targets */
    EnvironmentRecord* importPermanent;
    QOVPool* pool;                                 /* session pool */
    QOVPool* objectPool;                           /* object pool (free-list blocks) */
    QOVPool* pool2;                                /* second pool beside the session pool */
    QOVPool* keyPool;                              /* key entries */
    QOVPool* listPool;                             /* list nodes */
    RiskObjectHeader* freeObjects[RSK_FREE_GROUPS];/* object free lists */
    int64_t  objectSize[RSK_FREE_GROUPS];          /* bytes of one object of each group */
    int64_t  refills;                              /* free-list blocks allocated so far */
    int64_t  objectsTaken;                         /* objects taken from the free lists */
    RiskFilter* freeFilters;                       /* 96-byte filter records */
    RiskDelta* freeDeltas;                         /* deltas-chain nodes */
    int32_t  oomReported;                          /* 598/2797 written once per session */
    int32_t  copyMode;                             /* status columns keep what the row holds */
    int64_t  listMemory;                           /* bytes allocated for object lists */
    RiskMsgContext msgContext;                     /* first argument of the messages */
    int32_t  debug;                                /* debug switch */
    void*    hostAnchor;                           /* the host anchor of the session */
    uint8_t  loading;                              /* set while an environment is opened */
    int32_t  changeCheck;                          /* change-check switch */
    int32_t  skipChecks;                           /* skip-checks switch */
    int32_t  hidePaths;                            /* system-specific paths hidden in messages */
    RiskObjectList variables;                      /* the session's variables */
    RiskObjectList instruments;                    /* the session's instruments */
    RiskSymTable* symtabs[RSK_MAX_TYPE + 1];       /* one per object type */
    int32_t  cptyConReady;                         /* counterparty container ready */
    int32_t  mitConReady;                          /* mitigation container ready */
    int32_t  idLength[4];                          /* id, counterparty, instrument, netting-set id lengths */
    int32_t  defaultIdLength;                      /* default identifier length */
    RiskOptionBlock* options;                      /* the session's option block, made on first use (rskoptb) */
    void*    libraries;                            /* the session's library list (the store's nodes) */
    int32_t  modeWord;                             /* nonzero: libraries assigned with FILELOCKWAIT=4 */
    int32_t  announce;                             /* announce every libref assigned for an environment */
    int32_t  keepAll;                              /* release keeps every library */
    int32_t  errorNumber;                          /* recorded error, 0 none */
    int32_t  errorFatal;                           /* the recorded error stops the run */
    char     errorText[256];                       /* its text, NUL-terminated */
    void*    keyToLib;                             /* library keys by key and environment (the store's table) */
    void*    libToKey;                             /* library keys by libref and environment */
    double (*keyClock)(void);                      /* clock of new library keys; null: the host clock */
    int32_t  checkLibrefs;                         /* stored librefs are compared with their assignment (set) */
    void*    freeListNodes;                        /* free list of child-row list nodes */
    void*    searchHead;                           /* directory search list: first node (the store's) */
    void*    searchTail;                           /* and last node */
    void*    searchFree;                           /* free search-list nodes */
    int32_t  searchOom;                            /* the search list's 598/2797 was written */
    int32_t  searchOnMiss;                         /* a named library lacking a member is followed by a search */
    int64_t  cptyOffset;                           /* counterparty context: running slot offset */
    int64_t  cptyTotal;                            /* and running total */
    /* ---- the environment lifecycle's share of the session ---- */
    QOVPool* recordPool;                           /* environment records (made on first need, kept over opens) */
    QOVPool* envPool;                              /* inherit links and name nodes (made anew by every full open) */
    EnvironmentRecord* envRecords;                 /* environment symbol table: every record, by its key */
    EnvironmentRecord* freeRecords;                /* record free list */
    void*    freeLinks;                            /* inherit-link free list */
    void*    freeNameNodes;                        /* name-node free list */
    void*    inheritHead;                          /* flattened inheritance closure: first node */
    void*    inheritTail;                          /* and last node */
    void*    inheritRequests;                      /* name nodes of the request list the last open applied */
    void*    inheritedEnvs;                        /* inherited-environment list read from an inherit table */
    void*    freeInheritedNodes;                   /* free list of its nodes */
    uint8_t  restrictedLoad;                       /* set by rssenvy: only some kinds are loaded */
    uint8_t  importInherit;                        /* an import reads inherited environments too */
    uint8_t  mergeMode;                            /* records are not entered in the symbol table */
    uint8_t  workingCopyScope;                     /* the existence check applies to _RISKCUR records too */
    uint8_t  hostMode;                             /* the host's own open: no registration, no details */
    uint8_t  audit;                                /* open, save and save-as write audit entries */
    uint8_t  changed;                              /* the environment holds unsaved changes */
    uint8_t  freedChanges[3];                      /* raised by rssofif: all three for a variable, [1] for an instrument */
    uint8_t  loading2;                             /* second loading byte */
    uint8_t  keepLib;                              /* system options KEEP_LIB, AUTO_SAVE_ENV, SEARCH, BACKUP_BEFORE_SAVE */
    uint8_t  autoSaveEnv;
    uint8_t  searchOption;
    uint8_t  backupBeforeSave;
    uint8_t  dependenciesFailed;                   /* the last resolution of variable dependencies failed */
    uint8_t  inheritanceFailed;                    /* the last resolution of instrument inheritance failed */
    int32_t  auditUserLen;                         /* user named in audit entries */
    char     auditUser[32];
    uint8_t  sessionDefaults[80];                  /* copied into the settings block of a new record */
    char*    savedFmtSearch;                       /* FMTSEARCH when the first environment was opened, or null */
    int64_t  savedFmtSearchLen;
    void*    formatModule;                         /* host list and format module, bound on first use */
    uint8_t* nameList;                             /* every environment listed: sample byte, length byte, "lib.name", NUL */
    int64_t  nameListSize;                         /* bytes of nameList */
    int64_t  nameListUsed;                         /* bytes used */
    int32_t  nameListCount;                        /* entries */
    int32_t  nameListWanted;                       /* 1: an auto-save before an open lists the environments again */
    void (*logLine)(void* arg, const char* text, int64_t len); /* log route of the lifecycle's lines, null: the host log */
    void*    logArg;
    RiskNameNode* freeKindNames;                   /* free name nodes of the environment kinds (blocks of 100) */
    RiskGenState* gen;                             /* methods' generation state, made on first need */
    /* ---- the instruments' and display currencies' share of the session ---- */
    struct RiskCurrencyEntry* currencies;          /* display currencies (rskcurm), in the order added */
    int32_t  currencyCount;                        /* entries used */
    int32_t  currencyCapacity;                     /* entries allocated */
    /* ---- saving ---- */
    void*    submitEnv;                            /* run environment of submitted code (rsk_zsubmit_env), made on first need */
    void*    compiler;                             /* the session's method compiler record (rskicmp), or null */
    /* ---- the export's share ---- */
    RiskRftEntry* rftEntries;                      /* the resolved transformations (rskresveorft), in order */
    int32_t  rftCount;                             /* entries */
    /* ---- importing into an environment ---- */
    QOVPool* importPool;                           /* import records, made on the first import and kept */
    int32_t  importState;                          /* 0 never imported, 1 an import record exists */
    void*    importRecord;                         /* the import record (the environment side's layout) */
    /* ---- the report registry ---- */
    RiskObjectHeader* freeReports;                 /* registry entries emptied out of the registry (rssrptc) */
    RiskReportType* reportTypes;                   /* the report types, numbered from 1 (rskgtya) */
    int32_t  reportTypeCount;
    int32_t  reportTypeCapacity;
};

/* Object types with a table of their own in the counterparty and mitigation set-up. */
inline constexpr int32_t RSK_TYPE_CPTY_TYPE = 26;
inline constexpr int32_t RSK_TYPE_MIT_TYPE = 27;
inline constexpr int32_t RSK_TYPE_CPTY_DATA = 29;
inline constexpr int32_t RSK_TYPE_MIT_DATA = 31;
inline constexpr int32_t RSK_TYPE_SOURCE = 9;          /* position data (sources) */
inline constexpr int32_t RSK_TYPE_PORTFOLIO = 39;
inline constexpr int32_t RSK_TYPE_CPTY_INPUT = 47;      /* the counterparty inputs of the portfolios */
inline constexpr int32_t RSK_TYPE_MIT_INPUT = 48;       /* and their mitigation inputs */

/* The class reference record of a counterparty or mitigation type (208 bytes). */
struct RiskClassRef {
    char*     text;              /* 0: the class name, NUL-terminated */
    int64_t   length;            /* 8: its length */
    uint8_t   reserved[192];     /* 16 */
};
static_assert(sizeof(RiskClassRef) == 208);

/* An entry of a type's variable-symbol list: a variable the session knows. */
struct RiskSymListEntry {
    RiskSymListEntry* next;      /* next entry */
    NameValue name;              /* the variable's name */
    char      buf[RSK_NAME_MAX]; /* its storage */
};

/* A variable-list descriptor: the type's variable-symbol list. */
struct RiskSymList {
    RiskSymListEntry* head;      /* first entry */
    RiskSymListEntry* tail;      /* last entry */
    int32_t   count;             /* entries */
};

/* The variables of a counterparty or mitigation type. */
struct RiskTypeVars {
    RiskSymList symbols;         /* variables that name session variables, in order */
    RiskNameNode* names;         /* further variable names, in order */
    RiskNameNode* namesTail;
    int32_t   nameCount;
};

/* An action of a counterparty type (the method record, 656 bytes); the work area follows the action. */
struct RiskCptyMethod {
    RiskCptyMethod* next;        /* 0: next action */
    NameValue name;              /* 8: the method's name */
    char      nameBuf[RSK_NAME_MAX]; /* 32 */
    int32_t   action;            /* 64: action number */
    int32_t   reserved68;        /* 68 */
    char      role[32];          /* 72: work area: role name */
    char      from[32];          /* 104: from name */
    char      to[32];            /* 136: to name */
    double    overrideValue;     /* 168: override value */
    char      overrideName[32];  /* 176: override name */
    char      tmxName[32];       /* 208: transition-matrix name */
    uint8_t   reserved240[416];  /* 240 */
};
static_assert(sizeof(RiskCptyMethod) == 656);
static_assert(offsetof(RiskCptyMethod, role) == 72);
inline constexpr int64_t RSK_CPTY_WORK_AREA = 168;   /* bytes of the work area copied with an action */

/* A counterparty type (object type 26). */
struct RiskCptyType {
    NameValue name;              /* its name */
    char      nameBuf[RSK_NAME_MAX];
    RiskClassRef* cls;           /* class, null none */
    NameValue model;             /* model name */
    char      modelBuf[RSK_NAME_MAX];
    NameValue function;          /* function name */
    char      functionBuf[RSK_NAME_MAX];
    RiskObjectHeader* parent;    /* parent type, null none */
    NameValue typeName;          /* own type-name text: the parent's name while it is not found */
    char      typeNameBuf[RSK_NAME_MAX];
    int32_t   mcType;            /* Monte Carlo type flag */
    char      modelGroup[32];    /* raw bytes, first byte 0 none */
    RiskTypeVars vars;           /* its variables */
    RiskCptyMethod* methods;     /* actions in order */
    RiskCptyMethod* methodTail;
    int32_t   methodCount;
    uint8_t   complete;          /* completed alone or attached to its parent */
    EnvironmentRecord* env;      /* owning environment */
};

/* A mitigation type (object type 27). */
struct RiskMitType {
    NameValue name;              /* its name */
    char      nameBuf[RSK_NAME_MAX];
    RiskClassRef* cls;           /* class, null none */
    RiskObjectHeader* parent;    /* parent type, null none */
    NameValue typeName;          /* own type-name text */
    char      typeNameBuf[RSK_NAME_MAX];
    RiskTypeVars vars;           /* its variables */
    uint8_t   complete;          /* completed alone or attached to its parent */
    EnvironmentRecord* env;      /* owning environment */
};

/* A column mapping of counterparty or mitigation data. */
struct RiskDataMapItem {
    RiskDataMapItem* next;       /* next mapping */
    NameValue name;              /* the item's name */
    char      nameBuf[RSK_NAME_MAX];
    int16_t   columnLen;         /* the host table's column */
    char      column[RSK_NAME_MAX];
};

/* The column mappings of a data object: present (possibly empty) or absent. */
struct RiskDataMap {
    RiskDataMapItem* head;       /* first mapping */
    RiskDataMapItem* tail;       /* last mapping */
    int32_t   count;             /* mappings */
};

/* Counterparty data (object type 29) and mitigation data (object type 31). */
struct RiskCptyData {
    int32_t   tableLen;          /* the host table as library.member, or a member alone */
    char      table[RSK_TABLE_TEXT_MAX + 7];
    NameValue typeName;          /* the type the data belongs to; text null none */
    char      typeBuf[RSK_NAME_MAX];
    int32_t   mappingUsed;       /* the columns are mapped by the map */
    RiskDataMap* map;            /* column mappings, null absent */
    int32_t   target;            /* mitigation data: 2 the net target */
    EnvironmentRecord* env;      /* owning environment */
};

/* A portfolio (object type 39). */
struct RiskPortfolio {
    NameValue name;              /* its name */
    char      nameBuf[RSK_NAME_MAX];
    int16_t   fileLen;           /* file name */
    char      file[32];
    int16_t   infoLen;           /* information name */
    char      info[32];
    double    instrumentCount;   /* kept as stored */
    int16_t   typeCount;         /* instrument types */
    int16_t   valueListCount;    /* value lists */
    int16_t   maxTypeLen;        /* longest instrument type name */
    int16_t   maxIdLen;          /* longest instrument identifier */
    int16_t   maxSourceLen;      /* longest source name */
    double    created;           /* creation time */
    NameValue position;          /* position data */
    char      positionBuf[RSK_NAME_MAX];
    NameValue crossClass;        /* cross-classification */
    char      crossClassBuf[RSK_NAME_MAX];
    char      outLibref[8];      /* output libref, blank-padded */
    RiskNameNode* types;         /* instrument types in order */
    RiskNameNode* typesTail;
    int32_t   typeEntries;
};

/* The counterparty or mitigation input of a portfolio. */
struct RiskPartyInput {
    RiskObjectHeader h;          /* registered under the portfolio's name */
    NameValue position;          /* the position data it reads */
    char      positionBuf[RSK_NAME_MAX];
    EnvironmentRecord* env;      /* the environment it was made for */
};

/* ---- session ---- */
/* A session on kernel h with its pools; object sizes per group (0: the header's size). Null on failure. */
RiskSession* rsk_session_create(QOVHandle* h, const int64_t* objectSizes);
void         rsk_session_destroy(RiskSession* s);
/* Discard every object of the session (tables, lists, free lists; the objects' pool made anew) before another environment is opened; 0, or 1 without memory. */
int32_t      rskecmp(RiskSession* s);

/* ---- names ---- */
/* Set nv to text (len bytes, at most its capacity; storage from the session pool when it has none). 0, or 2 without memory. */
int32_t rskname(RiskSession* s, NameValue* nv, const char* text, int64_t len);
/* Store a directory (len bytes) into a search-list node's path, which has room for its capacity; 0, or 1 when it does not fit. */
int32_t rskpnam(RiskSession* s, NameValue* path, const char* dir, int64_t len);
/* Point an object's three names at their own storage (capacity 32 each). */
void    rsk_object_names(RiskObjectHeader* o);

/* ---- report types ---- */
/* Forget the session's report types. */
void    rskgtyc(RiskSession* s);
/* The number of a report type (case-blind, trailing blanks ignored), or 0 when the session has none of that name. */
int32_t rskgtys(RiskSession* s, const char* name, int32_t len);
/* Add a report type: *number its number; 0, or 1 (empty name, over 32 characters, no memory). */
int32_t rskgtya(RiskSession* s, const char* name, int32_t len, int32_t* number);

/* ---- symbol tables ---- */
/* The table of an object type (created on first use); null for a type out of range. */
RiskSymTable* rsp_get_rsksymtbl(RiskSession* s, int32_t type, int32_t flags);
/* Find by name (trailing blanks ignored, case-blind); null when absent. */
RiskObjectHeader* rsksym(RiskSession* s, RiskSymTable* t, const NameValue* name);
/* Register object under name (replaces an entry of that name); 0, or 2 without memory. */
int32_t rsksymd(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o);
int32_t rsksymd_obj(RiskSession* s, RiskSymTable* t, const NameValue* name, RiskObjectHeader* o, int32_t a,
                    int32_t b);
/* Remove name; 0, or 1 when absent. */
int32_t rsksymf(RiskSession* s, RiskSymTable* t, const NameValue* name);
/* Nonzero when the table is set up. */
int32_t rsksymHashExists(const RiskSymTable* t);
/* Objects in the table. */
int64_t rsksymCount(const RiskSymTable* t);
/*
** The objects of the table in the order their names were first registered:
** the one after *cursor (null: the first), the cursor moved on to it; null
** after the last. A name removed during the walk must not be the cursor's.
*/
RiskObjectHeader* rsksymNext(const RiskSymTable* t, const void** cursor);
/* First node of the objects changed since the last save (registered or removed outside a load). */
/*
** Code submission and the method compiler of the session (rsksubmit.cpp).
** rsk_zsubmit_env: the session's run environment of submitted code, made
** on first need and deleted with the session; null when it cannot be made.
** rsk_zsubmit: load text into that run environment and, with run 1, run it;
** 0 when it ran to the end, 1 otherwise (the host's messages say why).
** rskcmpg: the session's compiler record or null; rskcmpnew: make it
** when missing (rskicmp does so first), 0 or 1.
*/
void*   rsk_zsubmit_env(RiskSession* s);
int32_t rsk_zsubmit(const char* text, int32_t len, void* runEnv, int32_t run);
void*   rskcmpg(RiskSession* s, int32_t reserved);
int32_t rskcmpnew(RiskSession* s);

/* An entry of the audit trail: message number of table formatted with the values that follow, one line of the host log. */
void    rskadtp(RiskSession* s, int32_t table, int32_t number, ...);
/* Note o (changed, or deleted with its flag set) on the deltas chain of t; nothing while an environment loads. */
void    rsksymNoteChange(RiskSymTable* t, RiskObjectHeader* o);
RiskDelta* rsksymDeltasChain(RiskSymTable* t);
void       rsksymClearDeltas(RiskSymTable* t);

/* ---- points ---- */
/* A new empty point from the session pool into *point; 0, or 1 without memory. */
int32_t allocate_point(RiskSession* s, RiskPoint** point);
/* Append a dimension (name of len bytes, unit code, coordinate quantity) to point; 0, or 1 without memory. */
int32_t insert_dimension_into_point(RiskSession* s, RiskPoint* point, const char* name, int64_t len, int32_t unit,
                                    const NameValue* variable, double quantity);

/* ---- freeing an object ---- */
/*
** The free routine of each object type: what the in-memory object holds
** (its lists and texts, from the session pool, or the second pool for a
** transition matrix's definition) and the record itself go back to their
** pool; an object another object points to (a parent type, a correlation's
** copula object) is not its to free. 0, 1 without a session or an object.
** Records that come in shared blocks (filters) go back onto their free list.
*/
int32_t rskposf(RiskSession* s, void* payload);          /*  9 source */
int32_t rskwhrf(RiskSession* s, void* payload);          /* 10 filter */
int32_t rskdatf(RiskSession* s, void* payload);          /* 13 instrument data */
int32_t rskrepf(RiskSession* s, void* payload);          /* 17 report */
int32_t rsktgdf(RiskSession* s, void* payload);          /* 18 time grid */
int32_t rskpmxf(RiskSession* s, void* payload);          /* 21 parameter matrix */
int32_t rsktsgf(RiskSession* s, void* payload);          /* 23 statistic set */
int32_t rskcptytypef(RiskSession* s, void* payload);     /* 26 counterparty type */
int32_t rskmittypef(RiskSession* s, void* payload);      /* 27 mitigation type */
int32_t rsktmxf(RiskSession* s, void* payload);          /* 28 transition matrix */
int32_t rskcptydatasetf(RiskSession* s, void* payload);  /* 29 counterparty data */
int32_t rskprjf(RiskSession* s, void* payload);          /* 30 project */
int32_t rskmitdatasetf(RiskSession* s, void* payload);   /* 31 mitigation data */
int32_t rskanlf(RiskSession* s, void* payload);          /* 34 analysis */
int32_t rskagmf(RiskSession* s, void* payload);          /* 35 aggregation */
int32_t rsksecurf(RiskSession* s, void* payload);        /* 36 securitization */
int32_t rskccsf(RiskSession* s, void* payload);          /* 37 cross-classification */
int32_t rskprsf(RiskSession* s, void* payload);          /* 38 transformation set */
int32_t rsktdff(RiskSession* s, void* payload);          /* 39 portfolio */
int32_t rskidsf(RiskSession* s, void* payload);          /* 40 market data */
int32_t rskoutf(RiskSession* s, void* payload);          /* 41 output */
int32_t rskcopulaf(RiskSession* s, void* payload);       /* 43 copula */
int32_t rskdmsrf(RiskSession* s, void* payload);         /* 44 distortion measure */
int32_t rskscencff(RiskSession* s, void* payload);       /* 45 scenario cash flows */
int32_t rskdriverf(RiskSession* s, void* payload);       /* 46 driver */
/* A freed portfolio's counterparty and mitigation inputs (made under its name by its load) go too; 0, 1 not a portfolio. */
int32_t rsktrad(RiskSession* s, RiskObjectHeader* o);
/* A freed output: nothing of it lives outside its record; 0, 1 not an output. */
int32_t rskoutx(RiskSession* s, RiskObjectHeader* o);
/* Release a table of an object's own (rsktbla) and clear its slot; 1 for a session table, which rskecmp releases. */
int32_t rsktblc(RiskSession* s, RiskSymTable** slot);

/* ---- variables ---- */
/* Clear what a previous complete load attached to v. */
void    rskvafc(RiskSession* s, RiskVariable* v);
void    rskcdst(int32_t dataType, RiskDataType* desc);
void    rskvar_get_yxutype(int32_t dataType, RiskVariable* v);
/* Sizing record of rskvar_get_sizes. */
struct RiskSizeRec {
    int32_t mode;                /* 7 */
    int32_t reserved[5];         /* 0 */
};
void    rskvar_get_sizes(int32_t dataType, int32_t valueLength, RiskVariable* v, RiskSizeRec rec);
void    rskvar_set_flags_role(RiskSession* s, RiskVariable* v);
/* Keep the format text (at most 32 characters); nonzero when it is too long. */
int32_t rskvar_get_format(RiskSession* s, const char* text, int64_t len, RiskVariable* v);
/* Set a currency slot from a three-letter code (blank: none); nonzero for another form. */
int32_t rskvar_get_currency(RiskSession* s, const NameValue* code, RiskVariable* v, char* slot);
int32_t rskvar_set_flags(RiskSession* s, RiskVariable* v, int32_t rollup, int32_t computation);
/* Append an array element, a reference-map pair, a category; 0, or 2 without memory. */
int32_t rskarya(RiskSession* s, RiskVariable* v, const NameValue* element);
int32_t rskvara(RiskSession* s, RiskVariable* v, const NameValue* variable, const NameValue* value);
int32_t rskvarb(RiskSession* s, RiskVariable* v, const NameValue* category);
/* The time-grid object of that name, or null. */
RiskObjectHeader* rsktgd(RiskSession* s, const NameValue* name);

/* ---- data objects ---- */
/* Make o's instrument-data payload (into *payload); nonzero on failure. */
int32_t rskdatd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                int32_t layout, const NameValue* typeName, const NameValue* table, int32_t reserved);
int32_t rskdata(RiskSession* s, RiskInstData* d, const NameValue* variable, const NameValue* column);
int32_t rskidsd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                int32_t type, double tolerance, const RiskIntervalName* interval, char align, const NameValue* table,
                const NameValue* rowColumn, RiskObjectHeader* o, int64_t seed, const NameValue* lookupColumn,
                const NameValue* currency, uint8_t flags, int32_t headerOnly);
int32_t rskidsa(RiskSession* s, RiskMarketData* d, const NameValue* variable, const NameValue* column);
int32_t rskposd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* The instrument data, counterparty data set or mitigation data set of that name, or null. */
RiskObjectHeader* rskdat(RiskSession* s, const NameValue* name);
RiskObjectHeader* rskcptydataset(RiskSession* s, const NameValue* name);
RiskObjectHeader* rskmitdataset(RiskSession* s, const NameValue* name);
/* Append a data set of that name to a source's list; 0, or 2 without memory. */
int32_t rskpdsd(RiskSession* s, RiskSource* src, const NameValue* name);
int32_t rskcptydataseta(RiskSession* s, RiskSource* src, const NameValue* name);
int32_t rskmitdataseta(RiskSession* s, RiskSource* src, const NameValue* name);

/* ---- transition matrices ---- */
/* Make o's transition-matrix payload (into *payload); nonzero on failure. */
int32_t rsktmxd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                int32_t type, int32_t states, RiskObjectHeader* o);
/* Build a definition from the initialisation record (its texts are copied); null when it cannot. */
RiskTmxDef* tmxinit(RiskMsgContext* ctx, RiskSession* s, RiskTmxInit* init);

/* ---- cross-classifications and statistic sets ---- */
/* Make o's cross-classification payload with no hierarchies (into *payload, emptied when it exists); nonzero on failure. */
int32_t rskccsd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                RiskObjectHeader* o);
/* Append an empty hierarchy and hand it back; 0, 1 bad arguments, 2 without memory. */
int32_t rskccsa(RiskSession* s, RiskCrossClass* cc, RiskHierarchy** hierarchy);
/* Append a variable (at most 32 characters) as the hierarchy's next level; 0, 1 bad arguments, 2 without memory. */
int32_t rskhier(RiskSession* s, RiskCrossClass* cc, RiskHierarchy* h, const NameValue* name, uint8_t cross);
/* Make o's statistic-set payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rsktsgd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                RiskObjectHeader* o);
/* Add a statistic (type 0 or more, variable and output names of at most 32 characters); 0, 1 bad arguments, 2 without memory. */
int32_t rsktsga(RiskSession* s, RiskStatSet* set, int32_t type, const NameValue* variable, const NameValue* output);

/* ---- copulas ---- */
/* Make o's copula payload, zeroed (into *payload; an older one's arrays and name freed); nonzero on failure. */
int32_t rskcopulad(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, RiskObjectHeader* o);
/* The copula object of that name, or null. */
RiskObjectHeader* rskcopula(RiskSession* s, const NameValue* name);
/* A zeroed copula record from the session pool (an inline copula); null without memory. */
RiskCopula* rskcopulaNew(RiskSession* s);
/* Free what a copula record holds (name, component arrays) and clear it; the record itself stays. */
void    rskcopulaClear(RiskSession* s, RiskCopula* c);

/* ---- option blocks ---- */
/*
** Set one option of block: flags take value 0 or 1, integers value, code
** options a digit 0 to 9 in value, doubles d, texts text of len bytes (0
** clears; at most the option's room), option 229 a digit in value and d.
** 0, or 1 for an unknown code, a missing block or a value the option
** refuses. On the session's own block the system options keep-lib,
** auto-save, search and backup also set the session's bytes.
*/
int32_t rskopts(RiskSession* s, int32_t code, RiskOptionBlock* block, int32_t value, const char* text, int64_t len,
                double d);
/* The session's option block, made with the defaults on first use; null without memory. */
RiskOptionBlock* rskoptb(RiskSession* s);
/* A new option block with the defaults from the session pool (a project's); null without memory. */
RiskOptionBlock* rskoptNew(RiskSession* s);
/* Current values: the integer (flag, code digit) and the double of a code, 0 for an unknown code. */
int32_t rskoptInt(const RiskOptionBlock* b, int32_t code);
double  rskoptDouble(const RiskOptionBlock* b, int32_t code);
/* The text set for a text option (length in *len, 0 none); null for a code that is no text option. */
const char* rskoptText(const RiskOptionBlock* b, int32_t code, int64_t* len);
/* The default text of a format option (241 to 247), NUL-terminated; null for another code. */
const char* rskoptDefaultFormat(int32_t code);
/* A format option's text: the one set, else its default (length in *len); null for another code. */
const char* rskoptFormat(const RiskOptionBlock* b, int32_t code, int64_t* len);
/* The archive libref of the block (8 characters, blanks none), and setting it (8 characters; null clears). */
const char* rskoptArchiveLib(const RiskOptionBlock* b);
void    rskoptSetArchiveLib(RiskOptionBlock* b, const char* libref);

/* ---- transformation sets, time grids, parameter matrices ---- */
/* Make o's transformation-set payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rskprsd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Append an item (type 0..9, name of at most 32 characters); 0, 1 bad arguments, 2 without memory. */
int32_t rskprsa(RiskSession* s, RiskRftSet* set, int32_t type, const NameValue* name, int32_t reserved);
/*
** Resolve the transformation sets a project names into the session's list
** (rftEntries, emptied first; the sets' items loaded): the items of each
** set in order, each type and name once (case-blind); a method of type 3
** is made by name (rsktrn), the parameter matrix of type 5 must exist.
** 0, 1 for a set without items loaded or a matrix the session lacks, 2
** without memory.
*/
int32_t rskresveorft(RiskSession* s, const RiskObjectHeader* project);
/* Make o's time-grid payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rsktgdd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Append a point (unit code 0..6; the custom-interval name for code 6); 0, 1 bad arguments, 2 without memory. */
int32_t rsktgda(RiskSession* s, RiskTimeGrid* g, int32_t unit, int32_t intervalLen, const char* interval, double amount);
/* Finish a grid after its points: 0, or 1 when a custom-interval point has no name or the grid is missing. */
int32_t rsktgde(RiskSession* s, RiskTimeGrid* g, RiskObjectHeader* o);
/* Make o's parameter-matrix payload (into *payload); nonzero on failure. */
int32_t rskpmxd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                const NameValue* marketData, int32_t linear, double maxNameLen, RiskObjectHeader* o);
/* Prepare a name list for count names; 0, 1 bad arguments, 2 without memory. */
int32_t rskpidm(RiskSession* s, RiskNameList* list, int32_t count, int32_t reserved);
/* The position of the next name to store, -1 when the list is full or not set. */
int32_t rskpidc(RiskSession* s, RiskNameList* list);
/* Store a copy of a name (len bytes) at position; 0, 1 bad position, 2 without memory. */
int32_t rskpida(RiskSession* s, RiskNameList* list, const char* text, int64_t len, int32_t position);

/* ---- projects ---- */
/* Make o's project payload (also into *local when given); 0, 1 bad arguments, 2 without memory. */
int32_t rskprjd(RiskSession* s, void** local, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Set an attribute (RiskProjectAttr) or add an item: 0, RSK_PRJ_DUPLICATE, 1 refused, 2 without memory. lib: 8 characters. */
int32_t rskprja(RiskSession* s, RiskProject* p, int32_t code, const NameValue* name, const char* lib, int32_t reserved);
/* Copy len bytes of text into rec (storage from the session pool, an older text freed); 0, 1 bad arguments, 2 without memory. */
int32_t rskvarstr(RiskSession* s, NameValue* rec, const char* text, int64_t len);
/* Configure a kind-3 correlation on its copula data set; 0, 1 bad arguments, 2 without memory. */
int32_t rskaggrcfg(RiskSession* s, RiskCorrelation* c, const NameValue* dataSet);

/* ---- outputs, reports, aggregations ---- */
/* Make o's output payload (an older one emptied): the subdirectory as the project's, the output directory's libref (8). */
int32_t rskoutd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                const NameValue* subdir, const char* outDirLibref, int32_t a, RiskObjectHeader* o, int32_t b, int32_t c);
/* Append a table (name at most 32, description at most 256 characters); 0, 1 refused, 2 without memory. */
int32_t rskoutad(RiskSession* s, RiskOutput* out, const NameValue* name, const NameValue* description);
/* Append a cube of RSK_CUBE_FIELDS texts in their stored order; 0, 1 refused, 2 without memory. */
int32_t rskoutac(RiskSession* s, RiskOutput* out, const NameValue* const* fields);
/* Derive the output path into path: the subdirectory of the sequence (else the project), "/", the run; 0 or 1. */
int32_t rskoutdr(RiskSession* s, EnvironmentRecord* env, RiskOutput* out, NameValue* path);
/* Make o's batch-report payload (an older one emptied); 0, 1 refused, 2 without memory. */
int32_t rskrepd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                const NameValue* file, const NameValue* type, RiskObjectHeader* o);
/* Make o's aggregation payload; 0, 1 refused, 2 without memory. */
int32_t rskagmd(RiskSession* s, QOVPool* pool, QOVPool* pool2, void** payload, const NameValue* usn,
                const NameValue* label, const NameValue* longLabel, const NameValue* input, const NameValue* resultMember,
                const NameValue* resultLibref, int32_t checkParent, RiskObjectHeader* o);

/* ---- securitizations, distortion measures, scenario cash flows, drivers ---- */
/* Make o's securitization payload from the arrays (names copied); 0, 1 refused, 2 without memory. */
int32_t rsksecurd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* project, const NameValue* label,
                  const NameValue* longLabel, const NameValue* allocation, const NameValue* dataRef,
                  const NameValue* extRef, const NameValue* orders, int32_t orderCount, const NameValue* variables,
                  int32_t variableCount, RiskObjectHeader* o);
/* Make o's distortion-measure payload (no parameters yet); 0, 1 refused, 2 without memory. */
int32_t rskdmsrd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label, const NameValue* longLabel,
                 const NameValue* function, double minReplications, void* a, int32_t b, int32_t type,
                 int32_t measureType, RiskObjectHeader* o);
/* Make o's scenario cash-flow payload (no legs yet); 0, 1 refused, 2 without memory. */
int32_t rskscencfd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, const NameValue* marketData, char valueFlag, int32_t a, void* b,
                   char keyCase, void* c);
/* Make o's driver payload (empty lists); 0, 1 refused, 2 without memory. */
int32_t rskdriverd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, void* a, double level, void* b, int32_t c, void* d, int32_t e, void* f,
                   RiskObjectHeader* o, int32_t g);

/* ---- generated functions ---- */
/*
** The first source line of f and the next ones, NUL-terminated; null after
** the last. The lines stay the function's: nothing to free.
*/
const char* cmpgfsrc(RiskGenLines* it, const RiskGenFunction* f);
const char* cmpgsrc(RiskGenLines* it);
/* Mark the function of that name (case-blind) referenced by the program: 0, or 1 when the program has none. */
int32_t     cmpfnc(RiskGenProgram* program, const char* name, int32_t len);
/* The function libraries the session's method compiler has loaded, in that order (null none); pool is not used. */
RiskFuncLib* cmpglib(RiskSession* s, QOVPool* pool);
/*
** Load a user function into the session's library of that name (made on
** first use): its name and its source lines (lines[i] of lens[i] bytes),
** copied. A function of a name the library holds is replaced. 0, 1 bad
** arguments, 2 without memory.
*/
int32_t rskfund(RiskSession* s, const char* library, int32_t libraryLen, const char* name, int32_t nameLen,
                const char* const* lines, const int32_t* lens, int32_t lineCount);

/* ---- methods and the generation pass ---- */
/*
** The method object of that name (made header-only on first use, in the
** table of RSK_TYPE_METHOD); its source is loaded by the environment on
** first use (rssofiq). Null for an empty name or without memory.
*/
RiskObjectHeader* rsktrn(RiskSession* s, const NameValue* method);
/*
** Define a method: entry, or the session's method object of the details'
** name (rsktrn), takes their kind and label. 0, 1 bad arguments or an
** entry that is no method, 2 without memory; *out the object or null.
*/
int32_t rsktrnd(RiskSession* s, const RiskMethodDetails* details, RiskObjectHeader* entry, RiskObjectHeader** out);
/*
** Install source and blocks in a method object (copied into the object
** pool; what it held before is freed). RSK_TRNI_CHECK first reads the
** source with the method compiler's front end: an error writes its line
** and text and returns 1, leaving the object as it was; else the names the
** method uses become its variables: a session variable (the name before a
** suffix) is an input, or an output when the method assigns it, with its
** kind as type code. A symbol the compilation offered (cmpomrl2) gives its
** type code, and counts as a variable when it is flagged an input or is a
** matrix; every other name is intermediate. 0, 1 refused, 2 without memory.
*/
int32_t rsktrni(RiskSession* s, RiskObjectHeader* method, const RiskMethodItems* items, int32_t mode);
/*
** Free a method's in-memory object: its source, line table (with the
** argument nodes an install made beside it), blocks, variables, label and
** the record itself. 0, or 1 without a session or payload.
*/
int32_t rsktrnf(RiskSession* s, void* payload);
/*
** Delete a method: its records leave its environment's method catalogue
** (through the deleteMethod entry of the session's method compiler record)
** and nothing of the engine keeps it: it leaves the generation pass's
** prepared methods and program list, the default pricing method and the
** resolved transformations. The header stays with the object pool, marked
** deleted (its in-memory object is rsktrnf's). 0, or 1 for no method or
** when the catalogue cannot be reached (nothing is changed then).
*/
int32_t rsktrndel(RiskSession* s, RiskObjectHeader* method);
/*
** Prepare the checks of a compilation: its model catalogue (null none) and
** no offered symbols. 0, or 1 without a session or memory.
*/
int32_t rskcmp0(RiskSession* s, const char* modelCatalog);
/* The compilation's symbols offered to its checks (a CmpSymbol list, null none): 0, or 1. */
int32_t rskcmpof(RiskSession* s, const void* symbols);
/* The session's default pricing method (made complete, without source, on first need), or null. */
RiskObjectHeader* rskdfltpm(RiskSession* s);
/*
** Open a generation pass: rskicmp makes the session's method compiler
** record when missing (rskcmpnew) and empties the program lists and the
** prepared methods, rskmem0 the generated program. 0, or 1 without a
** session or compiler record.
*/
int32_t rskicmp(void* reserved1, void* reserved2, RiskSession* s, int32_t mode);
int32_t rskmem0(RiskSession* s);
/* Prepare a method for the pass, with its instrument type or null; a method is prepared once. 0, 2 without memory. */
int32_t rskrsvt(RiskSession* s, RiskObjectHeader* method, RiskObjectHeader* owner);
/*
** Append a method to the pass's program list with a list code: 0, or 2
** when no block of entries could be had (the method is left out).
*/
int32_t rskprogadd(RiskSession* s, RiskObjectHeader* method, int32_t list);
/*
** The generic generator: the generated program's function list holds every
** function of the compiler's libraries, none referenced yet. 0, 1 no pass
** open, 2 without memory.
*/
int32_t rskgen0(RiskSession* s);
/*
** The pricing program: every function a prepared method or a program-list
** method calls, and every function those call (also from a function
** marked before), marked referenced. 0, 1 no pass open or without memory.
*/
int32_t rskgenveo(RiskSession* s);
/* The computed-variable, pre-query, roll-up (also input) and mitigation programs: the functions the pass's methods call, marked. */
int32_t rskgenveoc(RiskSession* s);
int32_t rskgenveoq(RiskSession* s);
int32_t rskgenveor(RiskSession* s);
int32_t rskgenveomit(RiskSession* s);
/* The post-valuation program: the functions the pass's methods call, marked. */
int32_t rskgenveopv(RiskSession* s);
/* The program the last generator left in the session (null before the first pass). */
RiskGenProgram* rskgenprog(RiskSession* s);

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
void    rskerrSetErrorValues(RiskSession* s, int32_t number, int32_t severity, const char* text, int64_t len);
int32_t rskerrGetErrorNumber(const RiskSession* s);
int32_t rskerrIsFatal(const RiskSession* s);
void    rskerrClear(RiskSession* s);

/* ---- counterparty and mitigation set-up ---- */
int32_t initialize_cptycon(RiskSession* s);   /* nonzero once ready */
int32_t initialize_mitcon(RiskSession* s);
int32_t rskcptytypet(RiskSession* s);         /* 0: table of counterparty types set up */
int32_t rskcptydatasett(RiskSession* s);
int32_t rskmittypet(RiskSession* s);
int32_t rskmitdatasett(RiskSession* s);

/* ---- filters ---- */
/*
** Attach the filter text to f: text is (its length, its length, its
** address); len the length once more. The text is kept as data. 0.
*/
int32_t rskwhru(RiskSession* s, RiskFilter* f, const NameValue* text, int64_t len, int32_t flag);

/* ---- counterparties and mitigation ---- */
/* The session's counterparty context (its running slot offset and total), null when not set up. */
int64_t* get_cptycon(RiskSession* s);
/* The session's mitigation context, null when not set up. */
const void* get_mitcon(RiskSession* s);
/* First entry of a variable-symbol list, or null. */
RiskSymListEntry* rsksymGetList(const RiskSymList* l);
/* Make counterparty data's payload (into *payload; an older one emptied); a mapping-used object starts an empty map. */
int32_t rskcptydatasetd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                        const NameValue* longLabel, const NameValue* typeName, const NameValue* table,
                        int32_t mappingUsed, EnvironmentRecord* env);
/* Append a column mapping (item name, host column); 0, 1 bad arguments, 2 without memory. */
int32_t rskcptydatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column);
/* Make a counterparty type's payload; the class record is copied. 0, 1 bad arguments, 2 without memory. */
int32_t rskcptytyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                     const NameValue* longLabel, const RiskClassRef* cls, const NameValue* model,
                     const NameValue* function, EnvironmentRecord* env, int32_t mcType);
/* Add a variable: to the symbol list when the session has a variable of that name, else to the further names. */
int32_t rskcptytypev(RiskSession* s, RiskCptyType* t, const NameValue* variable);
/* Append an action (number 0..99, stored as two digits): the record's name and RSK_CPTY_WORK_AREA bytes of work; 1 otherwise. */
int32_t rskcptytypeactd(RiskSession* s, RiskCptyType* t, int32_t action, const RiskCptyMethod* rec, void* reserved,
                        const void* work);
/* Complete a type that has no parent type; 0, 1 without a type. */
int32_t rskcptytypes(RiskSession* s, RiskCptyType* t);
/* Attach a type to its parent type of that name (found now or later); 1 for no name or the type's own name. */
int32_t rskcptytypea(RiskSession* s, const NameValue* parent, RiskCptyType* t);
/* The mitigation twins; rskmitdatasetd also takes the target. */
int32_t rskmitdatasetd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                       const NameValue* longLabel, const NameValue* typeName, const NameValue* table,
                       int32_t mappingUsed, int32_t target, EnvironmentRecord* env);
int32_t rskmitdatasetv(RiskSession* s, RiskCptyData* d, const NameValue* item, const NameValue* column);
int32_t rskmittyped(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                    const NameValue* longLabel, const RiskClassRef* cls, EnvironmentRecord* env);
int32_t rskmittypev(RiskSession* s, RiskMitType* t, const NameValue* variable);
int32_t rskmittypes(RiskSession* s, RiskMitType* t);
int32_t rskmittypea(RiskSession* s, const NameValue* parent, RiskMitType* t);

/* ---- portfolios ---- */
/* Make a portfolio's payload (into *payload; an older one emptied); outLibref is 8 characters. */
int32_t rsktdfd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* position, const NameValue* label,
                const NameValue* longLabel, const NameValue* crossClass, const char* outLibref, RiskObjectHeader* o);
/* Append an instrument type; 0, 1 bad arguments, 2 without memory. */
int32_t rsktdft(RiskSession* s, RiskPortfolio* p, const NameValue* type);
/* The position data (source) of that name, or null. */
RiskObjectHeader* rskpos(RiskSession* s, const NameValue* name);
/* Counterparty inputs: the table set up (0), found by portfolio name, freed, defined. */
int32_t rskcptyinputt(RiskSession* s);
RiskPartyInput* rskcptyinput(RiskSession* s, const NameValue* name);
void    rskcptyinputf(RiskSession* s, RiskPartyInput* in);
int32_t rskcptyinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                      EnvironmentRecord* env);
/* The mitigation twins. */
int32_t rskmitinputt(RiskSession* s);
RiskPartyInput* rskmitinput(RiskSession* s, const NameValue* name);
void    rskmitinputf(RiskSession* s, RiskPartyInput* in);
int32_t rskmitinputd(RiskSession* s, RiskPartyInput** in, const NameValue* portfolio, const NameValue* position,
                     EnvironmentRecord* env);

/* ---- instruments (object type 8) ---- */

inline constexpr int32_t RSK_TYPE_INSTRUMENT = 8;

/* Actions of an instrument's three single methods; any other action takes a method slot. */
inline constexpr int32_t RSK_INST_ACTION_PRICE = 1;     /* pricing method */
inline constexpr int32_t RSK_INST_ACTION_POSTLOAD = 2;  /* post-load method */
inline constexpr int32_t RSK_INST_ACTION_OWN = 3;       /* the type's own method */
inline constexpr int32_t RSK_INST_SINGLES = 3;

/* A method attached to an instrument by action. */
struct RiskInstMethod {
    int32_t   inUse;             /* attached */
    int32_t   action;            /* action number */
    NameValue name;              /* the method's name */
    char      nameBuf[RSK_NAME_MAX];
};

/* A method attached with role data (a model entry). */
struct RiskInstRole {
    RiskInstRole* next;          /* next entry, in the order attached */
    NameValue name;              /* the method's name */
    char      nameBuf[RSK_NAME_MAX];
    int32_t   action;            /* action number */
    char      role[32];          /* blank-padded */
    char      from[32];
    char      to[32];
    double    overrideValue;
    char      overrideName[32];
    char      tmxName[32];
};

/* The role data handed to rskactd (blank-padded fields). */
struct RiskRoleData {
    char      role[32];
    char      from[32];
    char      to[32];
    double    overrideValue;
    char      overrideName[32];
    char      tmxName[32];
};

/* Value kinds of an instrument's default values. */
inline constexpr int32_t RSK_DEFAULT_NUMERIC = 2;
inline constexpr int32_t RSK_DEFAULT_CHAR = 3;
inline constexpr int32_t RSK_DEFAULT_CHAR42 = 42;       /* character, also read as text */
inline constexpr int32_t RSK_DEFAULT_TEXT_MAX = 256;

/* A default value of a variable of an instrument. */
struct RiskInstDefault {
    RiskInstDefault* next;       /* next default, in the order set */
    NameValue variable;          /* the variable's name */
    char      variableBuf[RSK_NAME_MAX];
    int32_t   kind;              /* RSK_DEFAULT_* */
    double    number;            /* numeric value */
    NameValue text;              /* character value (storage from the session pool, null none) */
};

/* An instrument type: the common header and the engine's instrument record. */
struct RiskInstrument {
    RiskObjectHeader h;          /* common header */
    NameValue superName;         /* parent instrument type, upper-cased as stored */
    char      superBuf[RSK_NAME_MAX];
    uint8_t   valRecord1;        /* valuation record of kind 1 */
    uint8_t   valRecord2;        /* valuation record of kind 2 (at most one of the two is set) */
    RiskSymTable* varTable;      /* the instrument's variable table (rsktbla), null until made */
    int32_t   aliasType;         /* alias type */
    int32_t   honorFx;           /* honor FX cash flows */
    int32_t   mcType;            /* Monte Carlo type: 1 or 0 */
    char      modelGroup[32];    /* raw bytes as stored */
    int32_t   mcReps;            /* Monte Carlo repetitions */
    RiskNameNode* vars;          /* declared variable names, in order, each once */
    RiskNameNode* varsTail;
    int32_t   varCount;
    RiskInstDefault* defaults;   /* default values, in order, one per variable */
    RiskInstDefault* defaultsTail;
    int32_t   defaultCount;
    RiskInstMethod* slots;       /* method slots, one per other action, in the order attached */
    int32_t   slotCount;         /* slots used */
    int32_t   slotCapacity;      /* slots allocated */
    RiskInstRole* roles;         /* model entries */
    RiskInstRole* rolesTail;
    int32_t   roleCount;
    RiskInstMethod singles[RSK_INST_SINGLES]; /* pricing, post-load and own method (RSK_INST_ACTION_* - 1) */
    uint8_t   usesMethods;       /* the pricing program reaches methods of the type (set by the pricing export) */
};

/* Create an object table of its own into *slot (pool and list are the caller's, not used here); 0, 1 bad arguments, 2 without memory. */
int32_t rsktbla(RiskSession* s, RiskSymTable** slot, int32_t size, int32_t reserved, QOVPool* pool, RiskObjectList* list,
                int32_t reserved2);
/* Set the instrument's alias type; 0, 1 without an instrument. */
int32_t rskclsInitConAlias(RiskSession* s, RiskInstrument* inst, int32_t aliasType);
/*
** Declare a variable of the instrument (a name already declared is kept
** once); a variable the session knows is also entered in the instrument's
** variable table. 0, 1 bad arguments, 2 without memory.
*/
int32_t rskclsv(RiskSession* s, RiskInstrument* inst, const NameValue* variable);
/*
** Set the default of a variable (replacing an earlier one): kind 1 the
** number, kind 2 the text (at most 256 bytes). 0, 1 bad arguments or a
** longer text, 2 without memory.
*/
int32_t rskdflt(RiskSession* s, RiskInstrument* inst, const NameValue* variable, const char* text, int64_t len,
                int32_t kind, double number);
/*
** Attach a method by action number (0..99): with role data as a model
** entry; else actions RSK_INST_ACTION_* take their single method and any
** other action its method slot (attaching again replaces the name). 0,
** 1 bad arguments, 2 without memory.
*/
int32_t rskactd(RiskSession* s, RiskInstrument* inst, int32_t action, const NameValue* method, int32_t reserved,
                const RiskRoleData* role);
/* Clear the instrument's method data (slots, single methods, model entries). */
void    rskinstClearMethods(RiskSession* s, RiskInstrument* inst);
/* Return the instrument's default values to the session pool and empty the list. */
void    rskinstClearDefaults(RiskSession* s, RiskInstrument* inst);
/* Clean a freed instrument: its methods, defaults, declared variables and variable table; 0, 1 without one. */
int32_t rskclsc(RiskSession* s, RiskInstrument* inst);

/* ---- display currencies ---- */

/* A display currency of the session. */
struct RiskCurrencyEntry {
    char      code[3];           /* three characters */
    uint8_t   unused;            /* marked unused */
};

/*
** The session's display-currency list: mode -2 empties it, mode 1 adds
** code (three letters or digits; a code already listed is marked used
** again). 0, 1 for another mode or a code of another form, 2 without memory.
*/
int32_t rskcurm(RiskSession* s, const char* code, int32_t mode);

/* ---- the export's reads of the session ---- */

/* Symbol kinds of the export's lists (each one object type of the session). */
inline constexpr int32_t RSK_KIND_VARIABLES = 1;
inline constexpr int32_t RSK_KIND_PROJECTS = 2;
inline constexpr int32_t RSK_KIND_FILTERS = 10;
inline constexpr int32_t RSK_KIND_MARKETDATA = 11;
inline constexpr int32_t RSK_KIND_PARAMMATRICES = 16;
inline constexpr int32_t RSK_KIND_TIMEGRIDS = 17;
inline constexpr int32_t RSK_KIND_TRANSMATRICES = 19;
inline constexpr int32_t RSK_KIND_PORTFOLIOS = 25;
inline constexpr int32_t RSK_KIND_CPTYTYPES = 32;
inline constexpr int32_t RSK_KIND_MITIGANTS = 35;
inline constexpr int32_t RSK_KIND_DISTMEASURES = 38;
inline constexpr int32_t RSK_KIND_SCENCFS = 39;
inline constexpr int32_t RSK_KIND_DRIVERS = 40;

/* The object table of a symbol kind (null for a kind not listed above). */
RiskSymTable* rsksymKindTable(RiskSession* s, int32_t kind);
/* Symbols of a kind: variables are the session's variable list, the others their object table. */
int64_t rsksymNumSymbols(RiskSession* s, int32_t kind);
/* The market data of that name, or null. */
RiskObjectHeader* rskids(RiskSession* s, const NameValue* name);

/*
** The standard instrument variables every position carries, the engine's
** own (17 entries, positions counted from 1 by their users): name, data
** type (1 numeric, 2 character), character length, label.
*/
struct RiskStdInstVar {
    const char* name;            /* the variable's name */
    int32_t     dataType;        /* 1 numeric, 2 character */
    int16_t     length;          /* character length, 0 numeric */
    const char* label;           /* its label */
};
inline constexpr int32_t RSK_STD_INST_VARS = 17;
inline constexpr RiskStdInstVar kRiskStdInstVars[RSK_STD_INST_VARS] = {
    {"InstType", 2, 32, "Instrument type"},
    {"InstID", 2, 32, "Instrument identifier"},
    {"_Date_", 1, 0, "Valuation date"},
    {"BaseCase", 1, 0, "Base case flag"},
    {"Holding", 1, 0, "Holding"},
    {"ShortPosition", 1, 0, "Short position flag"},
    {"Currency", 2, 3, "Currency"},
    {"StateNumber", 1, 0, "State number"},
    {"ID", 2, 32, "Position identifier"},
    {"ALType", 2, 32, "Asset or liability type"},
    {"ALPosition", 1, 0, "Asset or liability position"},
    {"Collateral", 1, 0, "Collateral flag"},
    {"SimulationTime", 1, 0, "Simulation time"},
    {"SimulationHorizon", 1, 0, "Simulation horizon"},
    {"NettingSetID", 2, 32, "Netting set identifier"},
    {"CounterpartyID", 2, 32, "Counterparty identifier"},
    {"MitigantID", 2, 32, "Mitigant identifier"},
};

/*
** A market-data source opened for reading (rskmdso): its table read row by
** row into the bound value elements of the session's variables (mdValue
** set), each variable from the column the market data maps to it, else
** the column of its name. The type column is "_TYPE_".
*/
struct RiskMdsCursor;
inline constexpr int32_t RSK_MDS_READ = 5;   /* mode of rskmdso: rows into the bound elements */
/*
** Open the source (a market-data object) in mode 5 into *out: 0, 1 for
** another mode or a source without table, 2 when the table cannot be
** opened, 3 without memory.
*/
int32_t rskmdso(RiskSession* s, RiskObjectHeader* source, int32_t mode, RiskMdsCursor** out);
/*
** The next row: every bound element gets the row's value (the missing
** value for a character or absent column) and *type the row's type text
** (length without trailing blanks, 0 without a type column). 0 a row, 1
** the end, 2 a read error.
*/
int32_t rskmdsr(RiskMdsCursor* c, const char** type, int32_t* typeLen);
/* Close the source (null accepted). */
void    rskmdsc(RiskMdsCursor* c);
/* ---- analyses (object type 34) ---- */

inline constexpr int32_t RSK_TYPE_ANALYSIS = 34;

/* A member of a group analysis, chained in index order. */
struct RiskGroupMember {
    RiskGroupMember* next;       /* the member at the next index */
    NameValue name;              /* the member analysis */
    char      nameBuf[RSK_NAME_MAX];
};

/* A parameter matrix of a scenario analysis. */
struct RiskScenarioPmx {
    NameValue name;              /* the parameter matrix */
    char      nameBuf[RSK_NAME_MAX];
    int32_t   memberLen;         /* its table: member */
    char      member[RSK_NAME_MAX];
    char      libref[8];         /* and libref, blank-padded */
    int32_t   inlinePerturbations;
    int32_t   inlineDimensions;
};

/* Perturbation lists of a scenario analysis: unconditional, then four conditional ones. */
inline constexpr int32_t RSK_PERT_LISTS = 5;

/* A risk-factor perturbation. */
struct RiskPerturbation {
    RiskPerturbation* next;      /* next of its list */
    NameValue name;              /* the risk factor */
    char      nameBuf[RSK_NAME_MAX];
    double    value;
    int32_t   type;              /* perturbation type */
    int32_t   conditionalType;   /* 0 unconditional; 1..4 the conditional list */
    NameValue conditional;       /* conditional value text (session pool, at most 256), null none */
};

/* A factor of a profit-and-loss curve, or one of the two of a surface. */
struct RiskCurveFactor {
    RiskCurveFactor* next;       /* next factor; a surface's two factors are consecutive */
    NameValue variable;          /* the variable */
    char      variableBuf[RSK_NAME_MAX];
    double    minimum;
    double    maximum;
    int32_t   grids;             /* number of grid points */
    int32_t   type;              /* perturbation type */
};

/* The settings every simulation type keeps (copied into an optimization, its lists then shared). */
struct RiskSimSettings {
    double    startDate;         /* missing when not set */
    double    endDate;
    int32_t   alphaCount;        /* alphas */
    double*   alphas;
    int32_t   horizonCount;      /* horizons */
    int32_t*  horizons;
    int32_t   maxHorizon;        /* largest horizon */
    double    draws;             /* number of draws */
    double    seed;
    double    stressValue;       /* stress-testing value */
    int32_t   degreesOfFreedom;
    int32_t   wishartOn;         /* the Wishart shock parameter is used */
    double    wishart;
    int32_t   stressParmOn;      /* the stress-testing parameter value is used */
    double    stressParm;
    double    lambda;
    int32_t   generator;         /* generator type */
    int32_t   errorModel;
    int32_t   missingAdjust;     /* missing-value adjustment */
    int16_t   intervalLen;       /* interval name, 0 none */
    char      interval[RSK_NAME_MAX];
    char      align;             /* alignment letter */
    uint8_t   pl;                /* profit-and-loss, exponential and return switches */
    uint8_t   exp;
    uint8_t   ret;
    uint8_t   perturb;           /* perturb switch */
    int32_t   steps;             /* simulation-steps code */
    uint8_t   historicalOverlap; /* type 8 */
    int32_t   matchType;         /* type 9: scenario matching type */
};

/* A table an optimization reads. */
struct RiskTableRef {
    char      libref[8];         /* blank-padded */
    int32_t   memberLen;
    char      member[RSK_NAME_MAX];
    char*     path;              /* libref.member (session pool), null none */
    int32_t   pathLen;
    int32_t   kind;              /* 1 linear constraints, 2 bounds */
};


/* The analysis record (the payload of an analysis object, made by rskanld). */
struct RiskAnalysis {
    int32_t   type;              /* analysis type 1..19 */
    double    evaluationDate;
    double    moreDate;          /* the second date */
    RiskNameNode* outVars;       /* output variables, in order */
    RiskNameNode* outVarsTail;
    int32_t   outVarCount;
    int32_t   negExp;            /* negative-exponential flag */
    RiskNameNode* riskFactors;   /* risk factors, in order */
    RiskNameNode* riskFactorsTail;
    int32_t   riskFactorCount;
    RiskNameNode* inputData;     /* input data, in order */
    RiskNameNode* inputDataTail;
    int32_t   inputDataCount;
    RiskNameNode* categories;    /* categories and marginal categories, in order */
    RiskNameNode* categoriesTail;
    RiskNameNode* marginals;
    RiskNameNode* marginalsTail;
    RiskNameNode* mixedSims;     /* mixed-simulation members, in order */
    RiskNameNode* mixedSimsTail;
    int32_t   mixedSimCount;
    RiskGroupMember* groupFirst; /* group members (type 19) */
    RiskGroupMember* groupLast;
    int32_t   groupCount;
    RiskSimSettings sim;         /* simulations (6 to 9, 15, 18) and optimizations */
    /* sensitivity (2) */
    uint8_t   theta;
    uint8_t   secondDeriv;
    uint8_t   numericDeriv;
    NameValue instType;          /* instrument type name */
    char      instTypeBuf[RSK_NAME_MAX];
    NameValue instId;            /* instrument identifier name */
    char      instIdBuf[RSK_NAME_MAX];
    /* scenario (5) */
    NameValue scenInput;         /* input data name */
    char      scenInputBuf[RSK_NAME_MAX];
    int32_t   defaultPertType;
    int32_t   pmxCount;
    RiskScenarioPmx* pmx;        /* pmxCount entries */
    RiskPerturbation* perts[RSK_PERT_LISTS];
    RiskPerturbation* pertsTail[RSK_PERT_LISTS];
    int32_t   pertCount[RSK_PERT_LISTS];
    /* profit-and-loss curves (3) and surfaces (4) */
    RiskCurveFactor* factors;
    RiskCurveFactor* factorsTail;
    int32_t   factorCount;
    /* covariance (6) and Monte Carlo (7, 15) simulations */
    uint8_t   sourceVersion;
    uint8_t   shrinkage;
    uint8_t   pivot;
    NameValue copulaName;        /* session pool, null none */
    NameValue covTable;          /* covariance table as libref.member */
    char      covTableBuf[RSK_TABLE_TEXT_MAX + 7];
    RiskCopula* copula;          /* the inline copula, null none */
    /* delta (10) */
    NameValue deltaInput;
    char      deltaInputBuf[RSK_NAME_MAX];
    /* position equivalent (12) */
    NameValue posRiskFactor;
    char      posRiskFactorBuf[RSK_NAME_MAX];
    double    benchTime;
    /* cash flow (13) */
    int32_t   cfKind;
    int32_t   durationType;
    int32_t   bucketType;
    NameValue cfAnalysis;        /* the referenced analysis */
    char      cfAnalysisBuf[RSK_NAME_MAX];
    /* optimization (17) */
    NameValue simName;           /* the simulation it reads */
    char      simNameBuf[RSK_NAME_MAX];
    int32_t   simKind;           /* 1 Monte Carlo, 2 covariance, 3 historical, 4 scenario, 0 other */
    int32_t   optHorizonCount;   /* the optimization's horizons (in sim.horizons) */
    int32_t   constraintLists;
    int32_t*  elementCounts;     /* per list */
    double**  constraintValues;  /* per list */
    int32_t   objective;
    int32_t   constraint;
    int32_t   combinedMode;
    int32_t   variableKind;
    uint8_t   dropMissing;
    RiskTableRef linear;
    RiskTableRef bounds;
};

/* List kinds of rsasimb. */
inline constexpr int32_t RSK_ANL_CATEGORIES = 0;
inline constexpr int32_t RSK_ANL_MARGINALS = 1;
inline constexpr int32_t RSK_ANL_OUTVARS = 2;
inline constexpr int32_t RSK_ANL_MIXED_SIMS = 3;
inline constexpr int32_t RSK_ANL_INPUT_DATA = 4;

/* Make the analysis record of o (an existing one is emptied; what it held stays in the session pool); 0, 1, 2 without memory. */
int32_t rskanld(RiskSession* s, int32_t reserved, const NameValue* name, int32_t reserved2, int32_t reserved3,
                RiskObjectHeader* o);
/* Nonzero for the simulation types 6 to 9, 15 and 18. */
int32_t is_simulation(const RiskAnalysis* a);
/* Append a name to the list of kind RSK_ANL_*; 0, 1 bad arguments, 2 without memory. */
int32_t rsasimb(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t kind);
/* Nonzero when the session has a variable of that name. */
int32_t rskvf(RiskSession* s, const NameValue* name);
/* The session's variable of that name, or null. */
RiskVariable* rskvar(RiskSession* s, const NameValue* name);
/* Append a risk factor; 0, 1, 2. */
int32_t rsafaca(RiskSession* s, RiskAnalysis* a, const NameValue* name);
/* Sensitivity settings; 0, 1. */
int32_t rsadela(RiskSession* s, RiskAnalysis* a, int32_t theta, int32_t secondDeriv, int32_t numericDeriv,
                const NameValue* instType, const NameValue* instId);
/* Scenario settings: input data, count parameter matrices named by names (32 characters each), default type; 0, 1, 2. */
int32_t rsascna(RiskSession* s, RiskAnalysis* a, const NameValue* inputData, const char* names, int32_t count,
                int32_t defaultType);
/* Append a perturbation to the list its conditional type (0..4) selects; the text is copied; 0, 1, 2. */
int32_t rsafacp(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t reserved, int32_t type,
                int32_t conditionalType, double value, const NameValue* conditional);
/* Append a curve factor; a surface appends its two; 0, 1 (grid count outside 2..32767, minimum not below maximum), 2. */
int32_t rsafacg(RiskSession* s, RiskAnalysis* a, const NameValue* variable, double minimum, double maximum,
                int32_t grids, int32_t type);
int32_t rsafacs(RiskSession* s, RiskAnalysis* a, const NameValue* v1, double min1, double max1, int32_t grids1,
                int32_t type1, const NameValue* v2, double min2, double max2, int32_t grids2, int32_t type2);
/* The analysis object of that name, or null. */
RiskObjectHeader* rskanl(RiskSession* s, const NameValue* name);

}  // extern "C"
