/*
** Records that the statement handlers and the post-parse validation build
** in the procedure state record, and that the grid client, the queries and
** the cube code read: the output-variable sets with their cumulative
** definitions, the cross-class variables, the hierarchies, the computed
** columns, the result sets, the statement items and the statistics
** selections. Included by rgrdstr.h.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

/* ------------------------------------------------------------ Output variables */

/* Kinds of a cumulative definition. */
inline constexpr uint8_t TWV_CUMUL_CUMULATIVE   = 1;   /* CUMULATIVE or ACCUMULATE */
inline constexpr uint8_t TWV_CUMUL_PRESENTVALUE = 2;   /* PRESENTVALUE */

/* One CUMULATIVE or PRESENTVALUE definition (procedure pool, zero-filled); the grid client sends it field by field. */
struct TwvCumulDef {
    char    target[33];           /* the new variable's name, NUL-terminated */
    char    source[33];           /* the variable accumulated or discounted */
    char    discount[33];         /* PRESENTVALUE: "DISCOUNT_VAR" */
    uint8_t kind;                 /* TWV_CUMUL_* */
    int32_t numHorizons;          /* PRESENTVALUE: "NUM_HORIZONS" */
    uint8_t compounding;          /* PRESENTVALUE: 1 CONTINUOUS_RATE, 2 DISCRETE_RATE, 3 DISCRETE_FACTOR */
    uint8_t optimize;             /* PRESENTVALUE: 1 ZERO, 2 NONE */
};

/* Type-word bits of an output variable (the low byte is its type code). */
inline constexpr uint32_t TWV_OV_CODE_MASK     = 0xFFu;
inline constexpr uint32_t TWV_OV_METHOD_ARG    = 0x4000u;      /* kept only when a method takes it */
inline constexpr uint32_t TWV_OV_ACCUMULABLE   = 0x8000u;      /* may be the source of a CUMULATIVE */
inline constexpr uint32_t TWV_OV_TRAILING      = 0x10000u;     /* placed at the end of the actual set */
inline constexpr uint32_t TWV_OV_NO_LABEL      = 0x4000000u;   /* the variable has no label */
inline constexpr uint32_t TWV_OV_SELF_ADDED    = 0x8000000u;   /* a special the set adds by itself */
inline constexpr uint32_t TWV_OV_DERIVED       = 0x40000000u;  /* counted in derivedOutVarCount */

/* Type codes (the low byte of a type word). */
enum : uint32_t {
    TWV_OVC_VALUE_COPY = 1,       /* _VALUE_ */
    TWV_OVC_VALUE      = 3,
    TWV_OVC_PL         = 5,
    TWV_OVC_EXPOSURE   = 6,
    TWV_OVC_RETURN     = 7,
    TWV_OVC_HOLDINGADJ = 8,
    TWV_OVC_COLLATERAL = 9,
    TWV_OVC_ORDINARY   = 10,
    TWV_OVC_CASH       = 11,
    TWV_OVC_ADJEXPOSURE= 16,
    TWV_OVC_MITADJVAL  = 17
};

/*
** An output-variable set: the method-level set (methodOutVars) or the
** actual one (outVars). Its per-variable arrays come from outVarPool, the
** method-level set's pool; an actual set that borrows the method-level
** set's arrays (no arrays to expand, not STRESS) says so in borrowsArrays
** and never frees them.
*/
struct TwvOutVarSet {
    int32_t       outVarCount;    /* variables */
    int32_t       trailingCount;  /* variables with TWV_OV_TRAILING, at the end */
    int32_t       hasValueCopy;   /* 1 when a variable of type code 1 stands in the set */
    int32_t       maxNameLength;  /* longest name */
    int32_t       maxLabelLength; /* longest label text */
    void**        outVarSlots;    /* one slot per variable for the result-table writers, null when built */
    char*         labelBuffer;    /* maxLabelLength bytes of work */
    uint8_t*      isArray;        /* method-level set: 1 when the name is an environment array */
    QOVPool*      outVarPool;     /* the pool of the arrays and names */
    int32_t*      outVarLengths;  /* name length per variable */
    char**        outVarStrings;  /* name per variable, upper case, read with its length */
    uint32_t*     outVarTypes;    /* type word per variable */
    TwvCumulDef** outVarCumul;    /* cumulative definition per variable, null for a plain one */
    char*         nameBuffer;     /* maxNameLength bytes of work */
    int32_t       exposureIndex;        /* EXPOSURE, or -1 */
    int32_t       adjExposureIndex;     /* _ADJEXPOSURE_, or -1 */
    int32_t       collateralIndex;      /* COLLATERALVALUE, or -1 */
    int32_t       mitigantAdjIndex;     /* _MITIGANT_ADJVAL_, or -1 */
    int32_t       negExposureIndex;     /* the variable _ADJNEGEXP_ stands for, or -1 */
    int32_t       adjNegExposureIndex;  /* _ADJNEGEXP_, or -1 */
    uint8_t       borrowsArrays;  /* 1: the arrays are the method-level set's */
    uint8_t       reserved[7];
};

/* ------------------------------------------------------ Cross-class variables */

/* A cross-class variable (procedure pool, zero-filled); its texts are not owned. */
struct TwvCrossClassVar {
    int16_t     nameLength;       /* bytes of name */
    int16_t     labelLength;      /* bytes of label */
    int32_t     length;           /* the variable's length in bytes */
    const char* name;             /* the environment variable's name, or the statement's text */
    const char* label;            /* the variable's label */
    uint8_t     kind;             /* 1 numeric, 2 character */
    uint8_t     reserved[7];
};

/* A hierarchy of class-variable levels (procedure pool). */
struct TwvHierarchy {
    char          name[36];       /* the statement's name, NUL-terminated */
    int32_t       levelCount;     /* levels */
    char**        levelNames;     /* one pool copy per level, in statement order */
    int32_t*      levelNumbers;   /* per level its index among the key variables, -1 unknown */
    void**        rollup;         /* holder of the "ROLLUP_DATA" input-table record, or null */
    TwvHierarchy* next;
};

/* ------------------------------------------------------------ Statement records */

/* Query-value use bits of a computed column. */
inline constexpr uint8_t TWV_CC_QUERYVAL_SCEN = 0x20;   /* calls "GET_QUERYVAL_SCEN" */
inline constexpr uint8_t TWV_CC_QUERYVAL      = 0x40;   /* calls "GET_QUERYVAL" */

/* A computed output column (procedure pool, zero-filled). */
struct TwvComputedCol {
    char            name[33];     /* "NAME", NUL-terminated */
    uint8_t         numeric;      /* 1 numeric, 0 character */
    uint8_t         queryUse;     /* TWV_CC_* */
    uint8_t         reserved;
    int32_t         length;       /* 8 for numeric columns; the given length or 0 */
    int32_t         exprLength;   /* bytes of expr */
    const char*     expr;         /* "EXPR" of the statement node, not copied */
    TwvComputedCol* next;
};

/* The result set of a CUBE statement (procedure pool). */
struct TwvResultSet {
    char          name[33];       /* NUL-terminated */
    uint8_t       positionCache;  /* the position-cache mark of the options block */
    uint8_t       stateCache;     /* the state-cache mark */
    uint8_t       reserved[5];
    TwvResultSet* next;           /* chain of existing result sets */
};

/* A list of names or of integers taken from a statement; count -1 for an empty pair of parentheses. */
struct TwvNameList {
    int32_t count;
    char**  names;                /* NUL-terminated pool copies */
};
struct TwvIntList {
    int32_t  count;
    int32_t* values;
};

/* UIDEFAULTS (item kind 1). */
struct TwvUiDefaults {
    TwvIntList  horizons;
    TwvNameList outVars;
    TwvNameList classVars;
    TwvNameList portColumns;
    TwvNameList stats;
    uint8_t     mtm;              /* "MTM" */
    int32_t     maxQuads;         /* "MAXQUADS" */
};

/*
** STATISTICS (item kind 2). Each separator array holds one entry per name
** or horizon of a restricted statistic and then -1 ending that statistic's
** run; the names and horizons follow one another without gaps.
*/
struct TwvStatsItem {
    TwvNameList keep;
    TwvNameList drop;
    TwvNameList restricted;       /* restricted statistics (list 8) */
    TwvIntList  outVarSeparators; /* list 10 */
    TwvNameList outVars;          /* list 12 */
    TwvIntList  horizonSeparators;/* list 14 */
    TwvIntList  horizons;         /* list 16 */
};

/* Kinds of a statement item. */
enum : uint8_t {
    TWV_ITEM_UIDEFAULTS = 1,
    TWV_ITEM_STATISTICS = 2,
    TWV_ITEM_COMPVARS   = 3,
    TWV_ITEM_TRANSPOSE  = 4,      /* the statistics of OUTPUT TRANSPOSE */
    TWV_ITEM_USERSTATS  = 5       /* a user-statistics selection */
};

/* The KEEP and DROP lists of a COMPVARS statement or a user-statistics selection. */
struct TwvKeepDrop {
    TwvNameList keep;
    TwvNameList drop;
};

/* One item of the statement-item list (stmtItems). */
struct TwvStmtItem {
    union {
        TwvUiDefaults ui;         /* kind 1 */
        TwvStatsItem  stats;      /* kind 2 */
        TwvKeepDrop   keepDrop;   /* kinds 3 and 5 */
        TwvNameList   names;      /* kind 4: the statistics of the transposed table */
    };
    uint8_t      kind;
    TwvStmtItem* next;
};

/* The statistics selection of TwvValidateStatistics (procedure pool, zero-filled). */
struct TwvStatName {
    char*        name;
    TwvStatName* next;
};
struct TwvStatNames {
    int32_t      count;           /* as given: -1 for an empty list */
    TwvStatName* head;
    TwvStatName* tail;
};
/* An output variable (tag 'n') or a horizon (tag 'v') of a restriction. */
struct TwvRestrictValue {
    char*             name;       /* tag 'n' */
    int32_t           horizon;    /* tag 'v' */
    uint8_t           tag;
    TwvRestrictValue* next;
};
struct TwvRestrictValues {
    int32_t           count;
    TwvRestrictValue* head;
    TwvRestrictValue* tail;
};
struct TwvRestriction {
    char*             stat;       /* the restricted statistic */
    TwvRestrictValues outVars;
    TwvRestrictValues horizons;
    TwvRestriction*   next;
};
struct TwvStatSelection {
    TwvStatNames    keep;
    TwvStatNames    drop;
    int32_t         restrictCount;
    TwvRestriction* head;
    TwvRestriction* tail;
};

/* ------------------------------------------------------------ External links */

struct QovRskHash;

/* One parameter of an external link: the URL target filled from a key variable's value. */
struct TwvLinkParam {
    TwvLinkParam* next;
    char*         target;         /* NUL-terminated pool copy */
    char*         source;         /* the key variable's name, pool copy */
    int32_t       targetLength;
    int32_t       sourceLength;
    int32_t       required;       /* 1 with REQUIRED */
};

/* An external link of the cube (UIEXTLINK); the first link of the list counts them all. */
struct TwvLink {
    TwvLink*      next;
    int32_t       linkCount;      /* meaningful in the first link only */
    char*         name;           /* NUL-terminated pool copies */
    char*         url;
    TwvLinkParam* params;
    int32_t       paramCount;
    QovRskHash*   index;          /* the links by name, case ignored; shared by the list */
};

/* Built-in statistics of a cube. */
inline constexpr int32_t TWV_BUILTIN_STATS = 38;

/* The TRANSPOSE statistics selection. */
struct TwvTransposeStats {
    int32_t  count;
    char**   names;               /* as given */
    int32_t* index;               /* per name its built-in position, 0 when not built in */
    int32_t* map;                 /* TWV_BUILTIN_STATS entries: 1-based position in the selection, 0 none */
};
