/*
** Records of a loaded risk environment: what the metadata readers build
** from a RiskMetadata item store and the loader instance hands out by slot.
** The client procedure, the grid extension and the runtime read these
** records in place, so every deliverable includes this one declaration.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "calendar.h"
#include "qovrskhash.h"
#include "grid/control/nameinfo.h"

extern "C" {

struct TGSpec;
struct Analysis;
struct Portfolio;
struct MethodSpec;
struct RfVarSpec;

/* ------------------------------------------------------------ Version */

/* Environment information of a store of export version 59 or later. */
struct EnvInfo {
    char     libraryName[8];     /* library of the environment, as stored (not terminated) */
    char*    text1;              /* library description, NUL-terminated copy; null when absent */
    int64_t  text1Len;           /* its length, 0 when absent */
    char*    text2;              /* name of the environment */
    int64_t  text2Len;
    char*    text3;              /* a further text of the environment */
    int64_t  text3Len;
};

/* ------------------------------------------------------------- Arrays */

/* One element of an array; elements are stored contiguously. */
struct ArrayElement {
    char     name[40];           /* up to 39 characters, NUL-terminated */
    double   value;              /* stored value; the missing value when none */
};

/* Interpolation settings of an array. */
struct ArrayInterp {
    int32_t  method;             /* 0 NONE, 1 LINEAR, 2 LOGLINEAR, 3 CUBIC, 4 SPLINE, 5 STEP, 6 FWDRATE */
    int32_t  lowerCondition;     /* SPLINE only: 1 NOTAKNOT, 2 SLOPE, 3 CURVATURE, 4 NATURAL */
    double   lowerValue;         /* SPLINE only */
    int32_t  upperCondition;     /* SPLINE only, same codes */
    double   upperValue;         /* SPLINE only */
    int32_t  extrapolation;      /* 1 MISSING, 2 CONSTANT, other NONE */
};

/* One dimension name of a surface. */
struct SurfaceDim {
    char        name[40];        /* up to 39 characters, NUL-terminated */
    SurfaceDim* next;            /* next dimension, store order */
};

struct ArraySpec;

/* Dimensions of an array that has dimension names. */
struct SurfaceDims {
    int32_t      count;          /* dimension count */
    SurfaceDim*  dims;           /* dimensions in store order */
    int32_t*     coordCounts;    /* grid lengths by (dimension d, slot s) at d * slotCapacity + s; set up by the
                                    runtime, filled by the surface functions of each slot */
    double**     coords;         /* the grids, at the same places (null until built) */
    int32_t      slotCapacity;   /* slots the two arrays above have room for */
    ArraySpec*   array;          /* owning array */
    SurfaceDims* next;           /* next entry of the surface list */
    void*        symbol;         /* compiler symbol of the array, set by registration */
    void**       elementSymbols; /* one compiler symbol per element, set by registration */
    RfVarSpec**  elementVars;    /* per element its variable or null, set by registration */
};

/* One array of the environment. */
struct ArraySpec {
    char          name[36];      /* up to 35 characters, NUL-terminated */
    int32_t       roleCode;      /* variable role code (321 interest-rate curve, 341 FX curve) */
    char          currency[3];
    char          fromCurrency[3];
    int32_t       elementCount;  /* absolute value of the stored count */
    ArrayElement* elements;      /* elementCount elements, or null (count stored negative) */
    ArraySpec*    next;          /* array list, newest first */
    ArraySpec*    nextRf;        /* risk-factor-array list, store order */
    uint8_t       kindUsage[2];  /* bit b: bit (0x80 >> b % 8) of byte b / 8; method kinds naming it */
    int32_t       rfIndex;       /* index among risk-factor arrays, -1 for others */
    char*         group;         /* NUL-terminated group text, or null */
    ArrayInterp*  interp;        /* always present */
    SurfaceDims*  surface;       /* null without dimension names */
};

/* ------------------------------------------------------------ Methods */

/* Method type codes as stored. */
inline constexpr int32_t RSK_METH_INPUT           = 2;
inline constexpr int32_t RSK_METH_PRICING         = 3;
inline constexpr int32_t RSK_METH_RFT             = 5;
inline constexpr int32_t RSK_METH_POSTVAR         = 9;
inline constexpr int32_t RSK_METH_SCORING         = 11;
inline constexpr int32_t RSK_METH_MITIGATION      = 12;
inline constexpr int32_t RSK_METH_COMPUTED        = 15;
inline constexpr int32_t RSK_METH_POSTLOAD        = 16;
inline constexpr int32_t RSK_METH_MODEL           = 17;
inline constexpr int32_t RSK_METH_MODEL_OVERRIDE  = 18;
inline constexpr int32_t RSK_METH_PREQUERY        = 19;
inline constexpr int32_t RSK_METH_COMPUTED_ROLLUP = 20;
inline constexpr int32_t RSK_METH_ROLLUP          = 21;

/* Method flag bits. */
inline constexpr uint8_t RSK_MFLAG_OPT3    = 0x08;  /* third option byte of a computed method */
inline constexpr uint8_t RSK_MFLAG_NOCACHE = 0x10;  /* results never reused from the price cache */
inline constexpr uint8_t RSK_MFLAG_OPT2    = 0x20;  /* second option byte of a computed method */
inline constexpr uint8_t RSK_MFLAG_OPT1    = 0x40;  /* first option byte of a computed method */

/* A variable a method uses by reference. */
struct RefVarSpec {
    char        name[64];        /* full name, suffix included, as stored */
    char        suffix[8];       /* suffix text as stored, empty when none */
    int32_t     role;            /* filled by registration */
    int32_t     type;            /* filled by registration */
    int32_t     castIndex;       /* index into the cast-suffix table, or -1 */
    RefVarSpec* next;
    uint8_t     flags;           /* 0x80: derivative reference, set by registration */
    void*       binding;         /* reference binding, null until registration */
};

/* A variable used with a cast suffix. */
struct CastVarSpec {
    char         name[64];       /* full name with the suffix */
    CastVarSpec* next;
    int32_t      castIndex;      /* index into the cast-suffix table */
    void*        binding;        /* cast binding, null until registration */
};

/* A cash-flow leg variable of a pricing or mitigation method. */
struct CashFlowVarSpec {
    char             name[64];
    char             attribute[32]; /* leg attribute, "REPRICING" or "MATURITY" */
    char             castText[8];
    CashFlowVarSpec* next;
    void*            symbol;     /* compiler symbol, set by registration */
    int32_t          legKind;    /* 1 to 7, as stored */
};

/* One distinct cash-flow leg, in order of creation. */
struct CfLegEntry {
    char        legName[32];     /* not terminated when all 32 are used */
    int32_t     nameLen;
    void*       dateSymbol;      /* compiler symbols, null until set */
    void*       amountSymbol;
    void*       noteSymbol;
    void*       countSymbol;
    CfLegEntry* next;
};

/* One argument of a method; the name field is the argument hash's 64-byte key. */
struct MethodArg {
    char       name[64];
    MethodArg* next;
    uint8_t    input;            /* 1 when the method reads it */
    uint8_t    output;           /* 1 when the method writes it */
};

/* One method of the environment. */
struct MethodSpec {
    char             name[40];   /* up to 39 characters, NUL-terminated */
    MethodSpec*      next;       /* next method of the list the record is on */
    int32_t          kind;       /* method type code as stored */
    int32_t          resultLength; /* kinds 15 and 20: -8 numeric, else the character length */
    uint8_t          flags;      /* RSK_MFLAG_* */
    uint8_t          hidden;     /* nonzero: source and arguments hidden from users */
    int32_t          cfCount;
    CashFlowVarSpec* cfList;     /* newest first */
    int32_t          refCount;
    RefVarSpec*      refList;    /* newest first */
    int32_t          castCount;
    CastVarSpec*     castList;   /* newest first */
    int32_t          argCount;   /* distinct argument names */
    MethodArg*       argList;    /* newest first */
    void** slotRefHashes;        /* per execution slot (rskSlotRefHash), null until registration */
    QovRskHash*      argHash;    /* case-blind, 64-byte keys */
    int32_t          inUse;      /* set by the grid's pricing set-up */
    void*            compiled;   /* compiled method, slots 78 and 79 */
    char*            text;       /* method text (version 70 on), not terminated; null when none */
    int64_t          textLen;
    int32_t          slotRefCount; /* entries of slotRefHashes */
    void*            cacheDeps;  /* the scenario cache's record of the risk factors it reads, null until prepared */
};

/*
** A method's entries of slotRefHashes lie this many pointers apart, each
** in a cache line of its own: every pricing thread writes its slot's entry
** per position and reads it per state.
*/
inline constexpr int32_t RSK_SLOT_HASH_STRIDE = 8;
inline void*& rskSlotRefHash(MethodSpec* m, int32_t slot) {
    return m->slotRefHashes[static_cast<int64_t>(slot) * RSK_SLOT_HASH_STRIDE];
}

/* ------------------------------------------------- Reference types, rezu */

/* A reference type. */
struct RefType {
    char     name[36];           /* up to 35 characters, NUL-terminated */
    int32_t  typeCode;           /* 1 scalar; others array-shaped */
    int32_t  roleCode;
    int32_t  builtIn;            /* 1 for RiskFactor, Parameter, TransitionMatrix, RF_Array, FX_Spot */
    RefType* next;               /* newest first */
};

/* One map entry; its first 99 bytes are the map key. */
struct RefMapEntry {
    char         mapName[33];    /* reference type served, zero-padded */
    char         key1[33];       /* first key value (automatic map: first key variable) */
    char         key2[33];       /* second key value, empty with one key */
    char         target[37];     /* market variable; "#..." marks an automatic map */
    RefMapEntry* next;           /* newest first */
};
static_assert(offsetof(RefMapEntry, target) == 99);

/* Lookup key of the reference rezu: three zero-padded 33-byte fields. */
struct RefMapKey {
    char typeName[33];
    char key1[33];
    char key2[33];
};
static_assert(sizeof(RefMapKey) == 99);

/* ------------------------------------------------ Environment variables */

struct LagVarSpec;

/* One market (risk-factor) variable. */
struct RfVarSpec {
    char        name[33];        /* up to 32 characters, NUL-terminated */
    char        baseVar[33];     /* volatility variables: the variable whose volatility it is */
    double      svol;            /* static volatility; missing when none */
    double      maturity;
    int32_t     post;
    int32_t     roleCode;        /* 301 rf_var, 321 rf_ir, 341 rf_fx, 441 rf_fx_spot, 501 rf_volatility */
    int32_t     typeCode;        /* 2 carries coordinates and may carry a lag grid */
    char        currency[3];
    char        fromCurrency[3];
    TGSpec*     lagGrid;         /* time grid named by the store, or null */
    RfVarSpec*  next;            /* variable list, newest first */
    uint8_t     flags;           /* 0x80 as stored; 0x40 warned by reference resolution */
    int32_t     measurementLevel;/* 1 ratio, 2 interval, 3 sets the GBM flag */
    char*       group;           /* NUL-terminated, or null */
    double      maturity2;       /* second maturity value */
    int32_t     maturityCode;
    int32_t     coordCount;      /* type code 2 only */
    char      (*coordNames)[32]; /* coordCount names, zero-padded */
    double*     coordValues;     /* coordCount values */
    int64_t     labelCap;        /* bytes of the label buffer */
    int64_t     labelLen;        /* characters of the label, 0 when none */
    char*       label;
    int32_t     valueType;       /* 1 numeric, 3 date */
};

/* A variable of type code 2 with a lag grid, and its lag element names. */
struct LagVarSpec {
    LagVarSpec* next;            /* newest first */
    RfVarSpec*  var;
    char        name[33];        /* copy of the variable's name */
    int32_t     elementCount;    /* lag grid's element count plus 1 */
    char      (*elementNames)[41]; /* NAME_1, NAME_2 ... */
};

/* The volatility variable of a base variable. */
struct DynVolEntry {
    char         baseName[33];   /* hash key */
    char         volName[33];
    DynVolEntry* next;           /* newest first */
};

/* ----------------------------------------------------------- Instruments */

/* One instrument variable. */
struct InstVar {
    InstVar* next;               /* store order */
    char     name[33];
    int32_t  typeCode;           /* 2 and 10 character, 60 numeric array, other numeric */
    int32_t  length;             /* character length, element count for 60, else 0 */
    int64_t  labelCap;
    int64_t  labelLen;
    char*    label;
};

/* A default variable value of an instrument type. */
struct DefaultValue {
    char          name[33];
    int32_t       type;          /* 1 numeric, 2 character, others carry no value */
    char*         charValue;     /* type 2: NUL-terminated copy */
    double        numValue;      /* type 1 */
    DefaultValue* next;
    int32_t       length;        /* declared length of the variable */
};

/* A model assignment of an instrument or counterparty type. */
struct ModelAssignment {
    ModelAssignment* next;       /* store order */
    char             modelMethod[33];
    char             overrideMethod[33]; /* empty before version 59 */
    char             role[33];   /* key of the models-by-role hash */
    char             transKey[100]; /* from:to:matrix, empty without states */
    double           overrideValue;
    MethodSpec*      modelMethodPtr;    /* filled by method linking */
    MethodSpec*      overrideMethodPtr;
    uint8_t          warned;     /* set by the model-group runtime */
};

/* One instrument type. */
struct InstType {
    char             name[33];   /* key of the instrument-type hash */
    char             pricingMethod[33];
    char             postLoadMethod[33]; /* empty before version 22 */
    DefaultValue*    defaults;   /* reverse store order */
    int32_t          extraCount;
    int32_t          quadFlag;   /* 1 when the pricing method is exactly "_QUAD_VALUE_" */
    int32_t          negatedFlag;/* 1 when the default-value count was stored negative */
    char           (*extraNames)[33];
    int32_t          mcType;     /* nonzero: averaged over replications */
    int32_t          mcReplications; /* 2 before version 32 */
    ModelAssignment* modelHead;
    ModelAssignment* modelTail;
    QovRskHash*      byRole;     /* made only with at least one model */
    QovRskHash*      byTrans;
    void*            refHash;    /* filled by reference registration */
    InstType*        next;       /* store order */
};

/* Output-variable type flags. */
inline constexpr uint32_t RSK_OV_KIND1 = 0x8000u;
inline constexpr uint32_t RSK_OV_KIND2 = 0x4000u;
inline constexpr uint32_t RSK_OV_KIND0 = 0x18000u;

/* An output variable (user, analysis or project-made). */
struct OutVarSpec {
    char        name[33];
    uint32_t    typeFlags;       /* RSK_OV_* */
    int32_t     options[10];     /* options 0 to 9, see the readers */
    OutVarSpec* next;
};

/* A mitigant type. */
struct MitigantType {
    char          name[33];
    char          method[33];    /* mitigation method name, empty when none */
    MitigantType* next;          /* reverse store order */
};

/* A counterparty type. */
struct CptyType {
    char             name[33];
    char             scoringMethod[33];
    int32_t          mcType;     /* 0 before version 32 */
    ModelAssignment* modelHead;
    ModelAssignment* modelTail;
    QovRskHash*      byRole;
    QovRskHash*      byTrans;
    void*            refHash;
    CptyType*        next;       /* reverse store order */
};

/* --------------------------------------------------------- Market data */

/* One market-data source description. */
struct MarketDataSource {
    MarketDataSource* next;      /* following source when the sources form a list */
    char*             name;
    char*             libraryPath;
    char*             libraryName;
    char*             memberName;
    int32_t           type;      /* 1 series, 3 current, 5 covariance, 6 scenarios, ... */
    int32_t           interval[12]; /* portable interval record; [1] is the interval code */
    char*             extraText; /* version 43 on */
    int32_t           extraNumber;
};
static_assert(offsetof(MarketDataSource, interval) == 44);
static_assert(sizeof(MarketDataSource) == 112);

/* A rename pair of a portfolio source. */
struct RenamePair {
    char*       sourceName;
    char*       newName;
    int32_t     sourceLen;       /* without trailing blanks */
    int32_t     newLen;
    RenamePair* next;            /* reverse store order */
};

/* A counterparty or mitigation data source of a portfolio. */
struct PortSource {
    PortSource* next;
    char*       outputPath;
    char        libraryName[9];
    char        memberName[33];
    char        typeName[38];
    RenamePair* renames;
    int32_t     endFlag;         /* 1 when the rename list ended with -2 */
};

struct Portfolio {
    Portfolio*  next;            /* store order */
    char        name[40];
    char*       outputPath;
    int32_t     cptyCount;
    PortSource* cptyHead;
    PortSource* cptyTail;
    int32_t     mitCount;
    PortSource* mitHead;
    PortSource* mitTail;
};

/* ------------------------------------------------------------ Analyses */

struct SimSpec {
    int32_t  replications;
    int32_t  horizonCount;
    int32_t* horizons;           /* null when the count is not positive */
    int32_t  interval[12];       /* portable interval record as stored */
    IntervalDesc* intervalDesc;  /* built from the record */
    char     alignment;
    double   startDate;
    double   endDate;            /* version 59 on */
    int32_t  overlap;            /* version 59 on */
    double   wishart;
    int32_t  shockParameters;
    int32_t  pivot;
    int32_t  errorModel;
    int32_t  tDegrees;
    int32_t  copulaType;         /* 1 normal mixture, 2 t copula */
    int32_t  mixCount;
    double*  mixProbabilities;
    double*  mixVariances;
    double   copulaDegrees;      /* copula type 2 */
    int32_t  useAsymmetry;
    int32_t  covarianceType;     /* first nonzero of the three stored words */
    int32_t  randomKind;
    int64_t  seed;
    double   stressRandom;
    double   lambda;
    int32_t  kind;               /* copy of the analysis kind */
    double   evalDate;
    double   alpha;
    int32_t  marketDataCount;
    MarketDataSource* marketData;
};

struct DNSpec {
    int32_t  interval[12];
    IntervalDesc* intervalDesc;
    char     alignment;
    int32_t  kind;
    double   evalDate;
    double   extra1;
    double   extra2;             /* missing when the analysis has none */
    double   epsilon;
    double   horizonLower;
    int32_t  marketDataCount;
    MarketDataSource* marketData;
};

struct SensFactor {
    void*    reserved;           /* stays 0 */
    int64_t  nameLen;            /* 0 for an empty name */
    char*    name;               /* NUL-terminated, inside the shared buffer */
};

struct SensSpec {
    double      evalDate;
    double      epsilon;
    double      horizonLower;
    int32_t     dateFactor;
    int32_t     crossGammas;
    int32_t     factorCount;
    SensFactor* factors;
};

struct CfSpec {
    int32_t   method;            /* 0 traditional, 1 partial durations, 2 by the referenced analysis */
    int32_t   bucketType;        /* 0 none, 1 simple, 2 cumulative, 3 all */
    int32_t   duration;          /* 0 none, 1 Macaulay, 2 modified */
    int32_t   rateCount;
    double    evalDate;          /* missing: the base date */
    char      analysisName[40];
    char**    riskFactors;       /* rateCount NUL-terminated names */
    Analysis* refAnalysis;       /* set by the project reader */
};

struct Analysis {
    char        name[33];
    Analysis*   next;            /* reverse store order */
    int32_t     kind;            /* 2, 5, 6..9, 10, 13, 15 */
    OutVarSpec* outVars;         /* store order */
    void*       spec;            /* SimSpec, DNSpec, SensSpec or CfSpec; null for other kinds */
    int64_t     labelCap;
    int64_t     labelLen;
    char*       label;
};

/* ------------------------------------------------- Projects, time grids */

struct TGElement {
    double   number;
    int32_t  unit;               /* 0 none, 20 hour, 25 day, 30 week, 45 month, 60 year */
    double   years;
};

struct TGSpec {
    char       name[36];
    int32_t    elementCount;
    TGElement* elements;
    TGSpec*    next;             /* reverse store order */
};

struct MethodName {
    char        name[33];
    MethodName* next;
};

struct ProjectLeg {
    char     name[33];
    char     gridName[39];
    TGSpec*  grid;
    int32_t  startType;          /* 0 absolute, 1 relative */
    double   startDate;
    int32_t  outVarCount;
    int32_t  legFlag;            /* version 26 on */
    char   (*outVarNames)[33];
};

struct ProjectOptions {
    char     fix;
    char     pca;
    double   compress;
    double   alpha;
    double   bandwidth;
    int32_t  ndens;
    char     kernel;
    char     pctldef;
    char     noteFormat[35];     /* cash-flow note format name, empty before version 22 */
    int32_t  noteWidth;
    int32_t  noteDecimals;
};

/* Method-name lists of a project, in this order. */
enum RskProjList : int32_t {
    RSK_PL_RFT = 0, RSK_PL_COMP, RSK_PL_PROJ, RSK_PL_PVAR, RSK_PL_PQRY, RSK_PL_ROLLUP,
    RSK_PL_INPUT, RSK_PL_CINPUT, RSK_PL_COUNT
};

struct Project {
    Project*         next;       /* kept projects, store order */
    char             name[33];
    char             numeraire[3];
    double           runDate;
    int32_t          analysisType; /* 0 none, 1 simulation, 2 cash flow, 3 delta-normal, 4 sensitivity */
    char             analysisName[33];
    Analysis*        analysis;
    int32_t          cfMax;
    int32_t          cfDistribution;
    double           cfRatio;
    int32_t          legCount;
    ProjectLeg*      legs;
    ProjectOptions*  options;
    MethodName*      listHead[RSK_PL_COUNT];
    MethodName*      listTail[RSK_PL_COUNT];
    char             portfolioName[40];
    Portfolio*       portfolio;
    MarketDataSource* marketData;
    int32_t          marketDataCount;
    int32_t          setting;
    int32_t          netType;
};

/* ------------------------------------------- Formats, matrices, filters */

struct VarFormat {
    char       name[33];
    char       formatName[35];
    int32_t    width;
    int32_t    decimals;
    VarFormat* next;             /* store order */
};

struct TmxDesc {
    char     name[36];           /* up to 32 characters, NUL-terminated */
    int32_t  type;               /* 0 undefined, 1 probability, 2 threshold, 3 dynamic, 4 initial, 5 generator */
    int32_t  second;             /* kept as written */
};
static_assert(sizeof(TmxDesc) == 44);

struct ScenCfDesc {
    char     name[33];
    int32_t  kind;               /* 50 value data, 49 cash flow with value, else cash flow */
    int32_t  caseRule;           /* 83 case-sensitive keys, 73 case-blind */
    int32_t  nameCount;
    char**   names;
    MarketDataSource source;
};
static_assert(offsetof(ScenCfDesc, source) == 56);
static_assert(sizeof(ScenCfDesc) == 168);

struct FilterSpec {
    char        name[33];        /* the 32 stored bytes, NUL-terminated */
    int32_t     textLen;
    char*       text;            /* null for length 0 */
    FilterSpec* next;            /* reverse order of first reading */
};

/* -------------------------------- Distortion measures, statistics, drivers */

struct DistortionMeasure {
    char     name[33];
    uint8_t  nameLen;
    char     funcName[61];
    uint8_t  funcLen;
    uint8_t  paramCount;
    uint8_t  profitType;
    uint8_t  distribution;       /* 1 standard, 2 without, 3 contribution, 4 all */
    uint8_t  active;
    char*    text;
    int16_t  textLen;
    double*  params;             /* null when the count is 0 */
    double   minReplications;    /* missing: none */
    DistortionMeasure* next;     /* reverse store order */
};

struct UserStatistic {
    char     name[33];
    uint8_t  nameLen;
    char     funcName[61];
    uint8_t  funcLen;
    uint8_t  distribution;
    uint8_t  active;
    char*    text;
    int16_t  textLen;
    UserStatistic* next;         /* store order */
};

struct DriverEntry {
    char     ivName[40];         /* instrument variable, up to 39 characters */
    char*    ref1;               /* first reference variable, or null */
    char*    ref2;               /* second, only with a first */
};

struct DriverSpec {
    char         name[36];
    int32_t      level;
    int32_t      ivCount;
    DriverEntry* entries;
    int32_t      rfCount;
    char       (*rfNames)[33];
    int32_t      driverCount;
    char       (*driverNames)[33];
    DriverSpec*  next;           /* reverse order of first reading */
    int32_t      index;          /* -1 after loading */
    int64_t      labelCap;
    int64_t      labelLen;
    char*        label;
};

/* Name information of one variable: the record exchanged with the grid (grid/control/nameinfo.h). */

/* A caller's variable description for slot 182. */
struct NameInfoDesc {
    const char*   name;
    int32_t       nameLen;       /* -1: NUL-terminated */
    int32_t       character;     /* nonzero: character variable */
    int32_t       size;          /* character length, or a numeric array's dimension */
    NameInfoDesc* next;
};

}  // extern "C"
