/*
** The in-memory risk objects of the host risk engine: names, the common
** header every object starts with, the deltas-chain node, and the records
** of the object types (variables, data, sources, projects, outputs,
** matrices, grids, classifications, statistics, option blocks).
** Included by qov/risk.h; implemented in host/riskengine.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct EnvironmentRecord; /* the environment record of the procedure library */
struct RiskSymTable;
struct RiskFilter;  /* the filter record (qov/risk_filters.h) */
struct RiskSession; /* the risk session (qov/risk_session.h) */

/* A name value: capacity, length, text (not NUL-terminated). */
struct NameValue {
    int64_t capacity; /* bytes at text */
    int64_t length;   /* bytes used */
    char* text;       /* the characters */
};

inline constexpr int32_t RSK_NAME_MAX = 32;
inline constexpr int32_t RSK_LABEL_MAX = 256;
inline constexpr int32_t RSK_LONG_LABEL_MAX = 512;

/* Properties of an object. */
struct RiskProperties {
    NameValue label;     /* at most 256 bytes */
    NameValue longLabel; /* at most 512 bytes */
    int32_t flags;       /* RSK_PROP_*: which of the three is set */
    double processed;    /* processed time (datetime) */
};
inline constexpr int32_t RSK_PROP_LABEL = 1;
inline constexpr int32_t RSK_PROP_PROCESSED = 2;
inline constexpr int32_t RSK_PROP_LONG_LABEL = 4;

/* Load states of an object. */
inline constexpr uint8_t RSK_LOAD_HEADER = 0;    /* header only */
inline constexpr uint8_t RSK_LOAD_COMPLETE = 1;  /* complete */
inline constexpr uint8_t RSK_LOAD_REQUESTED = 2; /* load requested by a caller */

/* Origins of an object. */
inline constexpr int32_t RSK_ORIGIN_OWN = 1;   /* the session's working or permanent environment */
inline constexpr int32_t RSK_ORIGIN_OTHER = 2; /* any other environment */
inline constexpr int32_t RSK_ORIGIN_OVER = 3;  /* own load over an object of another environment */

/* The common header of every risk object, in this order. */
struct RiskObjectHeader {
    RiskObjectHeader* next;      /* free-list and list link */
    NameValue usn;               /* the name as the user spelled it */
    NameValue name;              /* the name */
    int32_t type;                /* object type */
    NameValue name2;             /* second name; "_RSKOBJ_<n>" marks a generated name */
    EnvironmentRecord* env;      /* owning environment */
    int32_t origin;              /* RSK_ORIGIN_* */
    int32_t listIndex;           /* kind's list index */
    int32_t deleted;             /* 1 deleted */
    void* scratch;               /* load scratch slot of the kind's callbacks */
    RiskProperties props;        /* label, long label, processed time */
    uint8_t loadState;           /* RSK_LOAD_* */
    int32_t loadOrigin;          /* a registry entry's or report's report type number (0 none) */
    void* payload;               /* the kind's own record, null until made */
    char usnBuf[RSK_NAME_MAX];   /* storage of usn */
    char nameBuf[RSK_NAME_MAX];  /* storage of name */
    char name2Buf[RSK_NAME_MAX]; /* storage of name2 */
};

/* A node of a deltas chain: an object changed since the last save. */
struct RiskDelta {
    RiskDelta* next;          /* next node */
    RiskObjectHeader* object; /* the object, or null when it was removed */
};

/* {head, tail, count} of an object list. */
struct RiskObjectList {
    RiskObjectHeader* head; /* first object */
    RiskObjectHeader* tail; /* last object */
    int64_t count;          /* objects */
};

/* The message context: its kind chooses variants of some message tables. */
struct RiskMsgContext {
    int32_t kind;     /* 1, 21, 41, 61, 81 (see the message writers) */
    int32_t reserved; /* 0 */
};

/* One named coordinate of a point. */
struct RiskDimension {
    RiskDimension* next; /* successor */
    int64_t nameLen;     /* name length */
    char* name;          /* name text, not NUL-terminated */
    double value;        /* the coordinate value (the coordinate quantity) */
    int32_t unit;        /* unit code 0..5 */
};

/* A point: its dimensions in the order they were inserted, and the walk's cursor. */
struct RiskPoint {
    RiskDimension* head;   /* first dimension */
    RiskDimension* cursor; /* the dimension the last walk step returned */
    RiskDimension* tail;   /* last dimension */
};

/* A node of a variable's name lists (array elements, categories, reference-map texts). */
struct RiskNameNode {
    RiskNameNode* next;     /* next node */
    NameValue name;         /* the text (capacity 32) */
    char buf[RSK_NAME_MAX]; /* its storage */
};

/* The data-type descriptor of a variable. */
struct RiskDataType {
    int32_t code;      /* data-type code */
    int32_t character; /* 1 character values, 0 numeric */
};

/* A time grid a variable's dimension spans. */
struct RiskGridSlot {
    RiskObjectHeader* grid; /* the time-grid object */
    NameValue dimension;    /* the dimension name */
    char dimensionBuf[RSK_NAME_MAX];
};

inline constexpr uint8_t RSK_VAR_SINGLE_GRID = 0x08; /* flags bit 3: the variable has a single time grid */

/* The variable object (object type 12): the common header and the variable's own fields. */
struct RiskVariable {
    RiskObjectHeader h;       /* common header */
    int32_t kind;             /* kind code */
    int32_t role;             /* role code */
    int32_t rollup;           /* roll-up type */
    int32_t computation;      /* computation type */
    int32_t settingMethod;    /* setting-method type */
    int32_t measurementLevel; /* interval-measurement level */
    int16_t groupLen;         /* group name */
    char group[RSK_NAME_MAX]; /* blank-filled */
    uint8_t drop;             /* drop from output */
    uint8_t fx;               /* position bytes */
    uint8_t holding;
    uint8_t shortPosition;
    uint8_t alpos;
    uint8_t flags;         /* RSK_VAR_* and the role's flags */
    uint8_t arrayByGrid;   /* array elements come from a time grid */
    int32_t dataType;      /* data-type code */
    RiskDataType typeDesc; /* filled by rskcdst */
    int32_t hostType;      /* host value type: 1 numeric, 2 character */
    int16_t valueLength;   /* length of the values */
    int64_t valueSize;     /* bytes of one value */
    int32_t interpolation; /* interpolation type */
    int32_t lowerType;     /* lower end-point type */
    int32_t upperType;     /* upper end-point type */
    int32_t extrapolation; /* extrapolation type */
    double lowerValue;     /* end points */
    double upperValue;
    NameValue format; /* display format text */
    char formatBuf[RSK_NAME_MAX];
    char currency[3]; /* first character 0: none */
    char currencyFrom[3];
    NameValue baseVariable; /* base-variable name */
    char baseBuf[RSK_NAME_MAX];
    NameValue currencyVariable; /* currency-variable name */
    char currencyVarBuf[RSK_NAME_MAX];
    double volTimescale;      /* volatility time scale */
    int64_t cptySlot;         /* counterparty slot offset, -1 none */
    RiskPoint* point;         /* dimension point, or null */
    RiskNameNode* elements;   /* array elements in order */
    RiskNameNode* categories; /* categories in order */
    int32_t categoryCount;
    RiskNameNode* refMap; /* two nodes per pair: variable name, value */
    int32_t pairCount;
    NameValue singleGrid; /* the single time grid's name */
    char singleGridBuf[RSK_NAME_MAX];
    RiskObjectHeader* singleGridObject;
    RiskGridSlot slots[2]; /* time grids of dimensions */
    int32_t slotCount;
    double* mdValue; /* where rskmdsr reads the variable's market value, null: not read */
    double* stdVol;  /* the variable's standard volatility, null: none known */
    /* what the analytics-server export reports of the variable */
    uint8_t internal;      /* 1: made by the engine, not declared by the user */
    int32_t computedKind;  /* kind 7: 0 price, 1 post-variable, 3 pre-query */
    int32_t process;       /* stochastic process: 1 ratio, 2 interval, 3 geometric Brownian motion, 0 none */
    int32_t weight;        /* result weight: 0 none, 1 by value, 2 by exposure, 3 mark-to-market weighted */
    int32_t outputOption;  /* how results are reported, 0 to 6 */
    uint8_t lengthUnknown; /* array: its element count is missing */
    uint8_t surface;       /* array: has interpolation settings */
};

/* A pair of a data object's variable-to-column map. */
struct RiskColumnPair {
    RiskColumnPair* next; /* next pair */
    int16_t columnLen;    /* the host table's column */
    char column[RSK_NAME_MAX];
    NameValue variable; /* the environment variable */
    char variableBuf[RSK_NAME_MAX];
};

inline constexpr int32_t RSK_TABLE_TEXT_MAX = 41; /* library.member */

/* Instrument data (object type 13). */
struct RiskInstData {
    int32_t layout;     /* layout code */
    NameValue typeName; /* type name */
    char typeBuf[RSK_NAME_MAX];
    int32_t tableLen; /* the host table as library.member */
    char* table;      /* points at tableBuf */
    char tableBuf[RSK_TABLE_TEXT_MAX + 7];
    RiskColumnPair* pairs; /* variable-to-column map in order */
    int32_t pairCount;
};

/* The interval of market data: its name. */
struct RiskIntervalName {
    int16_t length;   /* name length, 0 none */
    const char* text; /* name */
};

/* Market-data flags. */
inline constexpr uint8_t RSK_MD_VERIFIED = 0x80;
inline constexpr uint8_t RSK_MD_FX = 0x40;
inline constexpr uint8_t RSK_MD_HOLDING = 0x20;
inline constexpr uint8_t RSK_MD_ALPOS = 0x10;
inline constexpr uint8_t RSK_MD_SHORT = 0x08;

/* Market data (object type 40). */
struct RiskMarketData {
    int32_t type;        /* type code */
    int16_t intervalLen; /* interval name */
    char interval[RSK_NAME_MAX];
    char align;       /* alignment letter, 0 none */
    int32_t tableLen; /* the host table as library.member */
    char* table;
    char tableBuf[RSK_TABLE_TEXT_MAX + 7];
    double tolerance;    /* tolerance */
    int64_t seed;        /* seed */
    NameValue rowColumn; /* row (date) column */
    char rowBuf[RSK_NAME_MAX];
    NameValue lookupColumn; /* lookup-key column */
    char lookupBuf[RSK_NAME_MAX];
    char currency[3]; /* up to three characters */
    int32_t currencyLen;
    uint8_t flags;         /* RSK_MD_* */
    uint8_t headerOnly;    /* made by a header-only load */
    RiskColumnPair* pairs; /* variable-to-column map in order */
    int32_t pairCount;
};

/* A data set named by a source. */
struct RiskDataSetRef {
    RiskDataSetRef* next; /* next of the list */
    NameValue name;       /* the data set's name */
    char nameBuf[RSK_NAME_MAX];
};

/* A source (object type 9): instrument data, counterparty and mitigation data sets in order. */
struct RiskSource {
    NameValue name; /* the source's name */
    char nameBuf[RSK_NAME_MAX];
    int32_t count[3];         /* per list */
    RiskDataSetRef* lists[3]; /* instrument data, counterparty data sets, mitigation data sets */
};

/* A chain of counted names (capacity 32 each), in the order they were added. */
struct RiskNameChain {
    RiskNameNode* head; /* first name */
    RiskNameNode* tail; /* last name */
    int32_t count;      /* names */
};

/* A model a project runs: library.data set.model, data set.model or the model alone. */
struct RiskModelRef {
    RiskModelRef* next; /* next model of the project */
    NameValue ref;      /* the reference (capacity 75) */
    char buf[75];       /* its characters */
};

/*
** The copula record: the payload of a copula object (type 43), the inline
** copula of an analysis, and the covariance settings of a project's
** correlation (created there zero-filled with type 3).
*/
struct RiskCopula {
    int32_t type;                /* copula type: 1 mixture, 2 degrees of freedom, 4 to 6 one parameter */
    int32_t asymmetrical;        /* asymmetrical flag */
    int32_t covarianceType;      /* covariance type */
    int32_t hasCovarianceMatrix; /* the covariance-matrix name is set */
    NameValue covarianceMatrix;  /* covariance-matrix name (text from the session pool) */
    int32_t componentCount;      /* type 1: mixture components */
    double parameter;            /* type 2: degrees of freedom; types 4 to 6: the parameter */
    double* probabilities;       /* type 1: component probabilities */
    double* variances;           /* type 1: component variances */
};

/* The correlation settings of a project. */
struct RiskCorrelation {
    NameValue name;                 /* the correlation's name (text from the session pool) */
    NameValue dataSet;              /* copula data set of a kind-3 correlation (text from the session pool) */
    RiskObjectHeader* copulaObject; /* kind 2: the loaded copula object */
    RiskCopula* settings;           /* other kinds: the covariance settings */
    uint8_t aggregated;             /* rskaggrcfg configured the kind-3 correlation */
};

/* A cash-flow bucket of a project. */
struct RiskBucket {
    RiskBucket* next;   /* next bucket, in the project's order */
    NameValue byMethod; /* by-method name */
    char byMethodBuf[RSK_NAME_MAX];
    NameValue timeGrid; /* time-grid name */
    char timeGridBuf[RSK_NAME_MAX];
    int32_t relative; /* 1: the bucket starts relative to the run (start code 1) */
    double startDay;  /* start day (start code 2); the missing value when unset */
    int32_t noAdjust; /* no-adjust value */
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
    RiskDataSetRef* marketData;     /* first input data set */
    int32_t marketDataCount;        /* input data sets */
    RiskDataSetRef* marketDataTail; /* last input data set */
    int32_t type;                   /* project type */
    NameValue transactionFile;      /* transaction file */
    char transactionFileBuf[RSK_NAME_MAX];
    NameValue statistics; /* statistics object */
    char statisticsBuf[RSK_NAME_MAX];
    NameValue crossClass; /* cross-classification */
    char crossClassBuf[RSK_NAME_MAX];
    NameValue output;       /* output name, at most 64 characters (text from the session pool) */
    NameValue optionsTable; /* options table */
    char optionsTableBuf[RSK_NAME_MAX];
    NameValue bucketName; /* cash-flow bucket name */
    char bucketNameBuf[RSK_NAME_MAX];
    char currency[3];               /* project currency; first character 0: none */
    char outLibref[8];              /* output library, blank-padded */
    char outPathLibref[8];          /* output-path library */
    char optionsLibref[8];          /* library of the options table */
    uint8_t nettingSet;             /* netting sets are used */
    uint8_t nettingType;            /* netting type */
    uint8_t addAssetLiabilityTypes; /* asset and liability types are added */
    uint8_t repricing;              /* cash-flow repricing */
    uint8_t relativeBucketStart;    /* 0, 1 (a bucket starts relative to the run) or 2 (from the start day) */
    uint8_t displayBucketValue;     /* bucket values are displayed */
    double runDate;                 /* run date */
    int32_t cfDistribution;         /* cash-flow distribution code */
    double cfRatio;                 /* cash-flow distribution ratio */
    int64_t cfMaxCount;             /* maximum cash-flow count */
    int32_t tradeTiming;            /* trade-timing code */
    double bucketStartDay;          /* bucket start day */
    int32_t correlationKind;        /* correlation kind */
    RiskCorrelation* correlation;   /* correlation settings, null none */
    RiskNameChain filters;          /* filters */
    RiskNameChain rftSets;          /* risk-factor transformation sets */
    RiskNameChain analyses;         /* analyses, in order */
    RiskNameChain reports;          /* reports */
    RiskNameChain sequence;         /* projects run in sequence with it, in order */
    RiskNameChain projectMethods;   /* methods of the ten kinds, each in order */
    RiskNameChain tradeMethods;
    RiskNameChain postVarMethods;
    RiskNameChain postPriceMethods;
    RiskNameChain computedMethods;
    RiskNameChain preQueryMethods;
    RiskNameChain rollupMethods;
    RiskNameChain inputMethods;
    RiskNameChain cptyInputMethods;
    RiskModelRef* models; /* models, in order */
    RiskModelRef* modelsTail;
    int32_t modelCount;
    RiskBucket* buckets; /* cash-flow buckets, in order */
    RiskBucket* bucketsTail;
    int32_t bucketCount;
    struct RiskOptionBlock* options; /* the project's own option block */
};

/* A table an output produced. */
struct RiskOutputTable {
    RiskOutputTable* next; /* next table, in order */
    NameValue name;        /* the table's name */
    char nameBuf[RSK_NAME_MAX];
    NameValue description; /* its description, at most 256 characters */
    char descriptionBuf[256];
};

/* The fields of a cube entry, in their stored order. */
enum RiskCubeField : int32_t {
    RSK_CUBE_NM = 0, /* the cube entry's name */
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
    RSK_CUBE_FIELDS, /* 11 */
};

/* A cube an output produced: its texts (from the session pool). */
struct RiskOutputCube {
    RiskOutputCube* next;              /* next cube, in order */
    NameValue fields[RSK_CUBE_FIELDS]; /* by RiskCubeField */
};

/* Output type flags. */
inline constexpr int32_t RSK_OUT_DIR_IS_OUT_LIBREF = 1; /* the output libref is the output directory's */
inline constexpr int32_t RSK_OUT_DERIVE_PATH = 2;       /* the path is derived (or rebuilt with RSK_OUT_DIR_LIBREF) */
inline constexpr int32_t RSK_OUT_DIR_LIBREF = 4;        /* the output directory has a libref of its own */

/* An output (object type 41): the record of one run of a project or sequence. */
struct RiskOutput {
    NameValue projectSubdir; /* the project's subdirectory */
    char projectSubdirBuf[64];
    NameValue sequenceSubdir; /* the sequence's subdirectory */
    char sequenceSubdirBuf[64];
    NameValue outputPath; /* the output path */
    char outputPathBuf[1024];
    NameValue outputDirPath; /* the output directory's path */
    char outputDirPathBuf[1024];
    NameValue project; /* project name */
    char projectBuf[RSK_NAME_MAX];
    NameValue sequence; /* sequence name, empty none */
    char sequenceBuf[RSK_NAME_MAX];
    NameValue run; /* run name */
    char runBuf[RSK_NAME_MAX];
    double runTime;          /* run time, kept as stored */
    int32_t typeFlags;       /* RSK_OUT_* */
    char outLibref[8];       /* output libref, blank-padded */
    char sequenceLibref[8];  /* the sequence's libref */
    char outDirLibref[8];    /* the output directory's libref */
    RiskOutputTable* tables; /* tables, in order */
    RiskOutputTable* tablesTail;
    int32_t tableCount;
    RiskOutputCube* cubes; /* cubes, in order */
    RiskOutputCube* cubesTail;
    int32_t cubeCount;
};

/* A report type the session knows (rskgtya), by number from 1. */
struct RiskReportType {
    int32_t length; /* characters, at most 32 */
    char text[32];
};

/* A batch report (object type 17). */
struct RiskReport {
    NameValue typeName; /* report type */
    char typeBuf[RSK_NAME_MAX];
    NameValue file; /* report file, at most 1024 characters */
    char fileBuf[1024];
};

/* An aggregation (object type 35): a host table aggregated into a result table. */
struct RiskAggregation {
    NameValue input; /* the input table as library.member */
    char inputBuf[RSK_TABLE_TEXT_MAX + 7];
    int32_t checkParent; /* check-parent flag */
    NameValue result;    /* the result: library.member, or the member when resultLibref is set */
    char resultBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue resultLibref; /* the result's libref given apart, empty none */
    char resultLibrefBuf[8];
};

/* A securitization (object type 36): a project's allocation over a data table, its orders and variables. */
struct RiskSecuritization {
    NameValue dataRef; /* the data table as library.member */
    char dataRefBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue extRef; /* the external table, length 0 none */
    char extRefBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue project; /* project name */
    char projectBuf[RSK_NAME_MAX];
    NameValue allocation; /* allocation method name */
    char allocationBuf[RSK_NAME_MAX];
    NameValue* orders; /* order names in order (texts from the session pool) */
    int32_t orderCount;
    NameValue* variables; /* variable names in order (texts from the session pool) */
    int32_t variableCount;
};

/* A distortion measure (object type 44): a distortion function with its numbered parameters. */
struct RiskDistortion {
    NameValue function; /* the function's name, at most 60 characters */
    char functionBuf[60];
    int32_t type;           /* distortion type */
    int32_t measureType;    /* measure-type flag */
    double minReplications; /* minimum replications, kept as stored */
    double* parameters;     /* parameter i at position i (session pool) */
    int32_t parameterCount;
};

/* Scenario cash flows (object type 45): a market-data name and its legs. */
struct RiskScenarioCf {
    NameValue marketData; /* market-data name */
    char marketDataBuf[RSK_NAME_MAX];
    char valueFlag;     /* value flag character */
    char keyCase;       /* key case: 'I', 'S' or blank */
    RiskNameNode* legs; /* legs, in order */
    RiskNameNode* legsTail;
};

/* An instrument variable of a driver with its two references (texts from the session pool). */
struct RiskDriverVar {
    RiskDriverVar* next; /* next variable */
    NameValue name;      /* the variable */
    NameValue ref1;      /* first reference, empty none */
    NameValue ref2;      /* second reference, empty none */
};

/* A driver (object type 46): a level with instrument variables, risk factors and further drivers. */
struct RiskDriver {
    double level;              /* the level */
    RiskDriverVar* variables;  /* instrument variables (a load puts each new one first) */
    RiskNameNode* riskFactors; /* risk factors, in order */
    RiskNameNode* riskFactorsTail;
    RiskNameNode* drivers; /* further drivers, in order */
    RiskNameNode* driversTail;
};

/* A state of a transition-matrix definition. */
struct RiskTmxState {
    NameValue* name;    /* the state's name */
    RiskTmxState* next; /* next state */
};

/* A matrix of a transition matrix for one horizon, as tmxload read it. */
struct RiskTmxHorizon {
    RiskTmxHorizon* next; /* next horizon, in the order the table first names them */
    int32_t keyLen;       /* the horizon's key text */
    char key[RSK_NAME_MAX];
    int32_t rows;    /* rows read for the horizon */
    int32_t columns; /* the state columns the table has */
    double* values;  /* rows x columns, row by row */
};

/* The definition of a transition matrix, built by tmxinit. */
struct RiskTmxDef {
    int32_t tableLen; /* the host table as library.member */
    char* table;
    int32_t type;           /* matrix type */
    NameValue timeVariable; /* time variable */
    NameValue cdf;          /* distribution function */
    NameValue inverseCdf;   /* inverse distribution function */
    int32_t continuous;     /* continuous-time setting */
    int32_t transitionFrom; /* transition start */
    int16_t intervalLen;    /* interval name */
    char interval[RSK_NAME_MAX];
    char align;           /* alignment letter */
    int32_t stateCount;   /* states */
    RiskTmxState* states; /* states in order */
    int16_t variant;      /* type 4: nonzero for a generator matrix */
    uint8_t loaded;       /* tmxload read the table */
    int32_t rows;         /* the full matrix (a table without time variable): rows read */
    int32_t columns;      /* and the state columns the table has */
    double* values;       /* rows x columns, row by row; null none */
    /* the matrices by horizon (a table with a time variable), and their count */
    RiskTmxHorizon* horizons;
    int32_t horizonCount;
};

/* The initialisation record of tmxinit (120 bytes). */
struct RiskTmxInit {
    const NameValue* name;            /* 0: the payload's name */
    const NameValue* table;           /* 8: host-table text (capacity 41) */
    int32_t field;                    /* 16: the payload's 32-bit field (the matrix type) */
    QOVPool* pool;                    /* 24: the session's second pool */
    RiskProperties* props;            /* 32: the object's properties */
    const NameValue* timeVariable;    /* 40 */
    const NameValue* cdf;             /* 48 */
    const NameValue* inverseCdf;      /* 56 */
    const RiskIntervalName* interval; /* 64 */
    char align;                       /* 72: alignment letter */
    const char* states;               /* 80: state-name block, names each followed by a NUL */
    int32_t stateCount;               /* 88 */
    int64_t zero;                     /* 96: 0 */
    int32_t minusOne;                 /* 104: -1 */
    int32_t continuous;               /* 108 */
    int32_t transitionFrom;           /* 112 */
    int32_t reserved;                 /* 116 */
};
static_assert(sizeof(RiskTmxInit) == 120);

/* A transition matrix (object type 28). */
struct RiskTransMat {
    NameValue name; /* its name */
    char nameBuf[RSK_NAME_MAX];
    int32_t field;     /* handed to the initialisation record: the matrix type */
    RiskTmxDef* def;   /* the definition, null until built */
    RiskTmxInit* init; /* the initialisation record */
    int32_t states3;   /* state count of a type-3 definition */
    double states3d;
    int32_t type; /* matrix type as created */
};

/* An item of a risk-factor transformation set. */
struct RiskRftItem {
    RiskRftItem* next; /* next item */
    int32_t type;      /* item type (one decimal digit) */
    NameValue name;    /* the item's name */
    char nameBuf[RSK_NAME_MAX];
};

/* A risk-factor transformation set (object type 38). */
struct RiskRftSet {
    RiskRftItem* items; /* items in order */
    int32_t count;      /* items */
};

/* Item types of a transformation set the engine resolves to objects. */
inline constexpr int32_t RSK_RFT_METHOD = 3; /* a transformation method */
inline constexpr int32_t RSK_RFT_LINEAR = 5; /* a linear transformation through a parameter matrix */

/* An entry of the session's resolved transformations. */
struct RiskRftEntry {
    int32_t type;             /* the set item's type */
    RiskObjectHeader* object; /* the method (type 3) or parameter matrix (type 5); null for other types */
    NameValue name;           /* the object's name, else the item's */
};

/* A point of a time grid. */
struct RiskGridPoint {
    RiskGridPoint* next;         /* next point */
    double amount;               /* amount of time units */
    int32_t unit;                /* time-unit code; 6 a custom interval */
    int32_t intervalLen;         /* custom-interval name length, 0 none */
    char interval[RSK_NAME_MAX]; /* its characters */
};

/* A time grid (object type 18). */
struct RiskTimeGrid {
    RiskGridPoint* points; /* points in order */
    RiskGridPoint* last;   /* last point */
    int32_t count;         /* points */
    uint8_t finished;      /* rsktgde accepted the points */
};

/* An entry of a parameter matrix's name list. */
struct RiskNameEntry {
    char* text;     /* the name */
    int16_t length; /* its length */
};

/* A name list of a parameter matrix: rows, columns or dimensions. */
struct RiskNameList {
    RiskNameEntry* entries; /* count entries */
    uint8_t set;            /* rskpidm prepared the list */
    int32_t count;          /* entries */
    int32_t used;           /* entries stored so far (rskpidc's next position) */
    int32_t* heads;         /* the index: first position of each bucket's chain, -1 none */
    int32_t* chain;         /* per position the next position of its bucket, -1 none */
    int32_t buckets;        /* buckets of the index */
};

/* A parameter matrix (object type 21). */
struct RiskParamMatrix {
    NameValue marketData; /* the market-data object it belongs to */
    char marketDataBuf[RSK_NAME_MAX];
    int32_t linear;    /* 1 linear transformation */
    double maxNameLen; /* longest row, column or dimension name */
    uint8_t hasRows;   /* rows were loaded */
    RiskNameList rows;
    uint8_t hasColumns; /* columns were loaded */
    RiskNameList columns;
    uint8_t hasDimensions; /* dimensions were stored (also set by a header-only load) */
    RiskNameList dimensions;
};

/* A variable of a hierarchy of a cross-classification. */
struct RiskHierVar {
    RiskHierVar* next; /* next level */
    NameValue name;    /* the class variable's name */
    char nameBuf[RSK_NAME_MAX];
    uint8_t cross; /* 1: the variable is crossed */
};

/* A hierarchy: its variables from level 0 on. */
struct RiskHierarchy {
    RiskHierarchy* next; /* next hierarchy */
    RiskHierVar* vars;   /* level 0 first */
    RiskHierVar* last;   /* deepest level */
    int32_t count;       /* levels */
};

/* A cross-classification (object type 37): its hierarchies in order. */
struct RiskCrossClass {
    RiskHierarchy* head; /* first hierarchy */
    RiskHierarchy* tail; /* last hierarchy */
    int32_t count;       /* hierarchies */
};

/* A statistic of a statistic set. */
struct RiskStatistic {
    RiskStatistic* next; /* next statistic */
    int32_t type;        /* statistic type */
    NameValue variable;  /* the variable it is taken of */
    char variableBuf[RSK_NAME_MAX];
    NameValue output; /* its output name */
    char outputBuf[RSK_NAME_MAX];
};

/* A statistic set (object type 23). */
struct RiskStatSet {
    NameValue name; /* its own name */
    char nameBuf[RSK_NAME_MAX];
    RiskStatistic* head; /* statistics in order */
    RiskStatistic* tail;
    int32_t count; /* statistics */
};

/* Option codes of an option block run from 0 to RSK_OPTION_CODES - 1. */
inline constexpr int32_t RSK_OPTION_CODES = 340;
inline constexpr int32_t RSK_OPTION_TEXTS = 13;        /* text options */
inline constexpr int32_t RSK_OPTION_TEXT_BYTES = 1417; /* their room: eleven of 32, one of 1024, one of 41 */

inline constexpr int32_t RSK_TYPE_AREA = 32; /* entries of an option block's report-type area */

/* An option block of the engine: the session's own, or a project's. */
struct RiskOptionBlock {
    int32_t ints[RSK_OPTION_CODES];    /* flags, integers and code digits by option code */
    double doubles[RSK_OPTION_CODES];  /* doubles by option code */
    int16_t textLen[RSK_OPTION_TEXTS]; /* text options: length set explicitly, 0 none */
    char texts[RSK_OPTION_TEXT_BYTES]; /* their characters, option by option */
    char archiveLib[8];                /* archive libref, blank-padded; blanks none */
    /*
    ** The report types a session starts from (rskgtyi), in their number
    ** order: 32-character names, blank-padded; a blank entry is none. A new
    ** block holds the engine's own report types.
    */
    char typeArea[RSK_TYPE_AREA][32];
};

/* Free lists of objects, by group; refill blocks in objects. */
enum RiskFreeGroup : int32_t {
    RSK_FREE_VARIABLES = 0,   /* 100 per block */
    RSK_FREE_INSTRUMENTS = 1, /* 10 */
    RSK_FREE_OTHERS = 2,      /* 20 */
    RSK_FREE_TYPES = 3,       /* counterparty and mitigation types: 10 */
    RSK_FREE_DATA = 4,        /* counterparty and mitigation data: 10 */
    RSK_FREE_GROUPS = 5,
};

inline constexpr int32_t RSK_MAX_TYPE = 63; /* object types 0..63 have a symbol table slot */

}  // extern "C"
