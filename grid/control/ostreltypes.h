/*
** The options block of a grid run (OSTREL_OPTIONS, 672 bytes, the first
** record every send sequence writes) with its type map and bit words, and
** the node state record as far as the support library's I/O probe and disk
** cache read and write it. The client's statement handlers fill the block
** inside the procedure state record; the grid reads it through the map.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/extension.h"
#include "qov/grid.h"
#include "grid/control/nameinfo.h"

/*
** Options block (672 bytes, little-endian on the wire). A field nothing sets
** is 0: the block starts zero-filled with the state record around it.
** Bytes 84 to 87 and 668 to 671 are alignment padding.
*/
struct OSTREL_OPTIONS {
    int32_t  runType;             /* 0: task kind of the run; selects the grid's step chain */
    int32_t  marketRowWidth;      /* 4: one market-state row in 8-byte units, two leading columns included */
    int32_t  historyRows;         /* 8: rows of the history, simulated or changes table */
    int32_t  maxHorizon;          /* 12: MAXHORIZON= (0 to 32767); below 1 becomes 360 */
    int32_t  threadsPerNode;      /* 16: pricing threads per node */
    int32_t  traceLogSize;        /* 20: TRACELOGSIZE=: K as n, M as n * 1024, G as -n; 0 not given */
    uint32_t runFlags;            /* 24: run flags (OSTREL_RUN_*) */
    int32_t  drawScheme;          /* 28: draw scheme of the simulation; 3 with draws made in advance */
    int32_t  interactiveMode;     /* 32: 0 batch, 1 graphical client, -1 TESTUI replay */
    uint32_t modeFlags;           /* 36: mode flags (OSTREL_MODE_*) */
    int32_t  marketVarCount;      /* 40: entries of the market-variable table */
    int32_t  intervalAlign;       /* 44: ALIGN= letter code 'B', 'E', 'M' or 'S'; 0 not given */
    int32_t  cptyCount;           /* 48: counterparty rows prepared for the run */
    int32_t  filesPrefixLength;   /* 52: length of FILESPREFIX=; 0 not given (no cube written) */
    int32_t  userStates;          /* 56: 1 market states from a user table, 0 generated */
    int32_t  baseCellStat;        /* 60: -1 unless BASECELL_STAT (then 0); set only with baseCell 1 */
    int32_t  reserved64;          /* 64: never set by the client; a stored cube's value travels */
    int32_t  reserved68;          /* 68: never set; old descriptors (< 136) kept the format number here */
    int32_t  baseCell;            /* 72: 1 with BASECELL or BASECELL_STAT */
    uint32_t quietFlags;          /* 76: quiet flags (OSTREL_QUIET_*) */
    int32_t  mitCount;            /* 80: mitigation rows prepared for the run */
    uint8_t  pad84[4];            /* 84: alignment */
    int64_t  seed;                /* 88: SEED=; -1 not given */
    double   singularTolerance;   /* 96: SINGULAR=; 1e-8 when not given or not positive */
    double   baseDate;            /* 104: base (as-of) date, host date value */
    double   evalDate;            /* 112: evaluation date, host date value; missing when none */
    char     filesPrefix[512];    /* 120: the FILESPREFIX= path, at most 512 bytes */
    int32_t  reserved632;         /* 632: never set; old descriptors (< 59) kept the state method here */
    int32_t  queryBlockSize;      /* 636: QUERY_BLOCK_SIZE=; 1048576 when not given */
    int32_t  monteVarCount;       /* 640: variables of the Monte Carlo model (state method 7), else 0 */
    int32_t  reserved644;         /* 644: never set by the client */
    int32_t  positionGroup;       /* 648: POSITION_GROUP=; -9999 for distributed positions with mitigation */
    int32_t  benchmarksPresent;   /* 652: 1 once a BENCHMARKS statement was given */
    int32_t  alongsideBlockSize;  /* 656: ALONGSIDE_BLOCK_SIZE=; 2097152 when not given */
    int32_t  nameEncoding;        /* 660: host encoding number of the environment's texts */
    int32_t  reserved664;         /* 664: never set by the client */
    uint8_t  pad668[4];           /* 668: alignment */
};
static_assert(sizeof(OSTREL_OPTIONS) == 672);
static_assert(offsetof(OSTREL_OPTIONS, runType) == 0);
static_assert(offsetof(OSTREL_OPTIONS, marketRowWidth) == 4);
static_assert(offsetof(OSTREL_OPTIONS, historyRows) == 8);
static_assert(offsetof(OSTREL_OPTIONS, maxHorizon) == 12);
static_assert(offsetof(OSTREL_OPTIONS, threadsPerNode) == 16);
static_assert(offsetof(OSTREL_OPTIONS, traceLogSize) == 20);
static_assert(offsetof(OSTREL_OPTIONS, runFlags) == 24);
static_assert(offsetof(OSTREL_OPTIONS, drawScheme) == 28);
static_assert(offsetof(OSTREL_OPTIONS, interactiveMode) == 32);
static_assert(offsetof(OSTREL_OPTIONS, modeFlags) == 36);
static_assert(offsetof(OSTREL_OPTIONS, marketVarCount) == 40);
static_assert(offsetof(OSTREL_OPTIONS, intervalAlign) == 44);
static_assert(offsetof(OSTREL_OPTIONS, cptyCount) == 48);
static_assert(offsetof(OSTREL_OPTIONS, filesPrefixLength) == 52);
static_assert(offsetof(OSTREL_OPTIONS, userStates) == 56);
static_assert(offsetof(OSTREL_OPTIONS, baseCellStat) == 60);
static_assert(offsetof(OSTREL_OPTIONS, reserved64) == 64);
static_assert(offsetof(OSTREL_OPTIONS, reserved68) == 68);
static_assert(offsetof(OSTREL_OPTIONS, baseCell) == 72);
static_assert(offsetof(OSTREL_OPTIONS, quietFlags) == 76);
static_assert(offsetof(OSTREL_OPTIONS, mitCount) == 80);
static_assert(offsetof(OSTREL_OPTIONS, seed) == 88);
static_assert(offsetof(OSTREL_OPTIONS, singularTolerance) == 96);
static_assert(offsetof(OSTREL_OPTIONS, baseDate) == 104);
static_assert(offsetof(OSTREL_OPTIONS, evalDate) == 112);
static_assert(offsetof(OSTREL_OPTIONS, filesPrefix) == 120);
static_assert(offsetof(OSTREL_OPTIONS, reserved632) == 632);
static_assert(offsetof(OSTREL_OPTIONS, queryBlockSize) == 636);
static_assert(offsetof(OSTREL_OPTIONS, monteVarCount) == 640);
static_assert(offsetof(OSTREL_OPTIONS, reserved644) == 644);
static_assert(offsetof(OSTREL_OPTIONS, positionGroup) == 648);
static_assert(offsetof(OSTREL_OPTIONS, benchmarksPresent) == 652);
static_assert(offsetof(OSTREL_OPTIONS, alongsideBlockSize) == 656);
static_assert(offsetof(OSTREL_OPTIONS, nameEncoding) == 660);
static_assert(offsetof(OSTREL_OPTIONS, reserved664) == 664);

/*
** Type map of the block (38 words): begin, 21 int32, the int64 seed, three
** doubles, the 512-byte path, 9 int32, end, 0. With natural alignment it
** gives exactly the layout above.
*/
inline constexpr uint32_t OSTREL_OPTIONS_map[38] = {
    qovgMapWord(QOVG_KIND_BEGIN, 0, 0),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1),                                        /* 21 int32: 0..83 */
    qovgMapWord(QOVG_KIND_INT64, 0, 1),                                        /* 88 seed */
    qovgMapWord(QOVG_KIND_DOUBLE, 0, 1), qovgMapWord(QOVG_KIND_DOUBLE, 0, 1),
    qovgMapWord(QOVG_KIND_DOUBLE, 0, 1),                                       /* 96..119 */
    qovgMapWord(QOVG_KIND_CHAR, QOVG_FLAG_CHARS, 512),                         /* 120 path */
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1), qovgMapWord(QOVG_KIND_INT32, 0, 1),
    qovgMapWord(QOVG_KIND_INT32, 0, 1),                                        /* 9 int32: 632..667 */
    qovgMapWord(QOVG_KIND_END, 0, 0),
    0,
};
static_assert(OSTREL_OPTIONS_map[26] == 0x06400200u);

/* Bytes of the record a map of scalar fields describes, natural alignment, end padding included. */
constexpr size_t ostrelMapRecordBytes(const uint32_t* map) {
    size_t at = 0;
    size_t widest = 1;
    for (const uint32_t* w = map; *w != 0; ++w) {
        size_t size = 0;
        switch (qovgMapKind(*w)) {
        case QOVG_KIND_INT32: size = 4; break;
        case QOVG_KIND_INT64:
        case QOVG_KIND_FIELD8:
        case QOVG_KIND_DOUBLE: size = 8; break;
        case QOVG_KIND_CHAR: size = 1; break;
        default: continue;
        }
        if (size > widest) widest = size;
        at = (at + size - 1) / size * size + size * qovgMapCount(*w);
    }
    return (at + widest - 1) / widest * widest;
}
static_assert(ostrelMapRecordBytes(OSTREL_OPTIONS_map) == sizeof(OSTREL_OPTIONS));

/* Run flags (runFlags, byte 24). */
inline constexpr uint32_t OSTREL_RUN_CODEGEN_FILE     = 0x2;        /* write the pricing program to a file */
inline constexpr uint32_t OSTREL_RUN_SIMSTATE_OUT     = 0x4;        /* write the simulated market states table */
inline constexpr uint32_t OSTREL_RUN_GENERIC          = 0x8;        /* mask system paths in messages */
inline constexpr uint32_t OSTREL_RUN_POSITION_CACHE   = 0x10;       /* position cache on */
inline constexpr uint32_t OSTREL_RUN_SKIPBASE         = 0x20;       /* SKIPBASE=YES */
inline constexpr uint32_t OSTREL_RUN_SCORES_OUT       = 0x40;       /* write the scores table */
inline constexpr uint32_t OSTREL_RUN_SUBCUBES         = 0x80;       /* several sub-cubes per node */
inline constexpr uint32_t OSTREL_RUN_PREGEN_DRAWS     = 0x100;      /* draws generated in advance */
inline constexpr uint32_t OSTREL_RUN_COVARIANCE       = 0x200;      /* states from a covariance matrix */
inline constexpr uint32_t OSTREL_RUN_CHANGES          = 0x400;      /* states table holds changes */
inline constexpr uint32_t OSTREL_RUN_STATES_TABLE     = 0x800;      /* market states read from a table */
inline constexpr uint32_t OSTREL_RUN_STATES_ONLY      = 0x1000;     /* market states only, no pricing */
inline constexpr uint32_t OSTREL_RUN_POSTVARS         = 0x4000;     /* project defines post-pricing variables */
inline constexpr uint32_t OSTREL_RUN_DISTRIBUTE_POS   = 0x8000;     /* positions distributed, kept with the cube */
inline constexpr uint32_t OSTREL_RUN_PRICE_FILES      = 0x20000;    /* price files used */
inline constexpr uint32_t OSTREL_RUN_QRY_INSTVARS     = 0x40000;    /* query instrument variables */
inline constexpr uint32_t OSTREL_RUN_CODEGEN2_FILE    = 0x80000;    /* computed-columns program to a file */
inline constexpr uint32_t OSTREL_RUN_DEBUG_PARSE      = 0x100000;   /* DEBUG_PARSE */
inline constexpr uint32_t OSTREL_RUN_NODE_TABLES      = 0x200000;   /* tables read or written on the nodes */
inline constexpr uint32_t OSTREL_RUN_KEEP_INSTTYPES   = 0x400000;   /* KEEPALLINSTTYPES=YES */
inline constexpr uint32_t OSTREL_RUN_DEBUG_PORTPERTS  = 0x800000;   /* DEBUG_PORTPERTS */
inline constexpr uint32_t OSTREL_RUN_TIMING           = 0x1000000;  /* timing trace */
inline constexpr uint32_t OSTREL_RUN_CROSSCLASS       = 0x2000000;  /* set by CROSSCLASSVARS in one case */
inline constexpr uint32_t OSTREL_RUN_DEBUG_MEMUSAGE   = 0x8000000;  /* DEBUG_MEMUSAGE */
inline constexpr uint32_t OSTREL_RUN_STATE_CACHE      = 0x10000000; /* state (scenario) cache on */
inline constexpr uint32_t OSTREL_RUN_RESOLVE_REFVARS  = 0x20000000; /* resolve reference variables per scenario */

/* The name the support library's probe uses for the GENERIC run flag. */
inline constexpr uint32_t OSTREL_FLAG_GENERIC = OSTREL_RUN_GENERIC;

/* Mode flags (modeFlags, byte 36). */
inline constexpr uint32_t OSTREL_MODE_BY_STATES       = 0x1;        /* pricing split by states */
inline constexpr uint32_t OSTREL_MODE_BY_PORTFOLIO    = 0x2;        /* portfolio distribution */
inline constexpr uint32_t OSTREL_MODE_CHECKED         = 0x4;        /* post-parse checks; portfolios named */
inline constexpr uint32_t OSTREL_MODE_BASE            = 0x8;        /* on unless SKIPBASE=NO */
inline constexpr uint32_t OSTREL_MODE_BY_POSITIONS    = 0x10;       /* pricing split by positions */
inline constexpr uint32_t OSTREL_MODE_SCORE_FILE      = 0x20;       /* score cache UTILITY_FILE */
inline constexpr uint32_t OSTREL_MODE_SCORE_PREVIOUS  = 0x40;       /* score cache PREVIOUS */
inline constexpr uint32_t OSTREL_MODE_CODEGEN3_FILE   = 0x80;       /* distribution-measure program to a file */
inline constexpr uint32_t OSTREL_MODE_PL_METHODS      = 0x100;      /* project-level methods present */
inline constexpr uint32_t OSTREL_MODE_LOAD_VALUES     = 0x200;      /* LOAD_VALUES run */
inline constexpr uint32_t OSTREL_MODE_CODEGEN4_FILE   = 0x400;      /* user-statistics program to a file */
inline constexpr uint32_t OSTREL_MODE_PROBE_DETAIL    = 0x800;      /* CHECK_FILEIO: probes write details */
inline constexpr uint32_t OSTREL_MODE_TMX_BALANCE     = 0x1000;     /* write the transition balance table */
inline constexpr uint32_t OSTREL_MODE_DEBUG_INSTVALS  = 0x2000;     /* DEBUG_INSTVALS in a STRESS run */
inline constexpr uint32_t OSTREL_MODE_RFTS_ALL_THREADS= 0x4000;     /* RUN_RFTS_ON_ALL_THREADS=YES */
inline constexpr uint32_t OSTREL_MODE_GBM             = 0x8000;     /* environment GBM flag */
inline constexpr uint32_t OSTREL_MODE_SCORE_MEMORY    = 0x10000;    /* score cache IN_MEMORY */
inline constexpr uint32_t OSTREL_MODE_NO_MKTSTATES    = 0x20000;    /* STORE_MKTSTATES=NO */
inline constexpr uint32_t OSTREL_MODE_STORE_BY_POS    = 0x40000;    /* store the cube by positions */
inline constexpr uint32_t OSTREL_MODE_ZERO_HOLDING    = 0x80000;    /* VALUE_ZERO_HOLDING=YES */
inline constexpr uint32_t OSTREL_MODE_POSTVARS2       = 0x100000;   /* second post-variable list not empty */
inline constexpr uint32_t OSTREL_MODE_QUADRATIC_ONLY  = 0x200000;   /* only quadratic positions */
inline constexpr uint32_t OSTREL_MODE_CODEGEN5_FILE   = 0x400000;   /* roll-up program to a file */
inline constexpr uint32_t OSTREL_MODE_UNIQUE_INSTIDS  = 0x800000;   /* UNIQUE_INSTIDS=YES */
inline constexpr uint32_t OSTREL_MODE_RESET_CASHFLOWS = 0x1000000;  /* RESET_CASHFLOWS=YES */

/* Quiet flags (quietFlags, byte 76): three groups of YES, NO, FIRST. */
inline constexpr uint32_t OSTREL_QUIET_PRC_YES    = 0x1;
inline constexpr uint32_t OSTREL_QUIET_PRC_NO     = 0x2;
inline constexpr uint32_t OSTREL_QUIET_PRC_FIRST  = 0x4;
inline constexpr uint32_t OSTREL_QUIET_RFT_YES    = 0x8;
inline constexpr uint32_t OSTREL_QUIET_RFT_NO     = 0x10;
inline constexpr uint32_t OSTREL_QUIET_RFT_FIRST  = 0x20;
inline constexpr uint32_t OSTREL_QUIET_SCORE_YES  = 0x40;
inline constexpr uint32_t OSTREL_QUIET_SCORE_NO   = 0x80;
inline constexpr uint32_t OSTREL_QUIET_SCORE_FIRST= 0x100;

/* Defaults of the block's fields. */
inline constexpr int32_t OSTREL_DEFAULT_MAX_HORIZON     = 360;
inline constexpr double  OSTREL_DEFAULT_SINGULAR        = 1e-8;
inline constexpr int32_t OSTREL_DEFAULT_QUERY_BLOCK     = 1048576;
inline constexpr int32_t OSTREL_DEFAULT_ALONGSIDE_BLOCK = 2097152;
inline constexpr int32_t OSTREL_POSITION_GROUP_DISTRIBUTED = -9999;

/* Kept names of disk-cache files, allocated from the node's pool. */
struct QovDiskCacheNames;

/* The state record of the General and of each Captain (fields the probe and disk cache use). */
struct OstrelNodeState {
    QOVPool* pool;                  /* the node's pool (first field) */
    uint8_t  isRoot;                /* non-zero on the General */
    uint8_t  diskCache;             /* non-zero: large buffers are memory-mapped utility files */
    uint8_t  keepFiles;             /* non-zero: cache files stay visible while in use */
    uint8_t  netDiskCache;          /* non-zero: the disk cache may use network drives */
    int32_t  threadsPerNode;        /* worker threads per node (options block byte 16) */
    int32_t  cubeCount;             /* cubes of the run */
    int32_t  reserved2;
    ExtensionRec* utilExtension;    /* qoveutil, loaded on the first disk-cache allocation */
    QovDiskCacheNames* keptNames;   /* null until the disk-cache set-up fills it */
};
static_assert(offsetof(OstrelNodeState, pool) == 0);

/* ================================================== The grid protocol */

/*
** Words of the client channel and of the sync points (int32). What follows
** each on the channel: 8802 journal pieces (int32 n >= 1 and n bytes) ended
** by an int32 0; 8804 the market states; 8805 the score rows; 8808 file
** pieces of at most 1024 bytes ended by a length below 1; 8809 and 8813
** result rows; 8812 the grid's protocol version. 0 ends a piece list or,
** from the client, the connection; negative words announce query options.
*/
inline constexpr int32_t OSTREL_W_JOURNAL      = 8802;  /* journal lines follow */
inline constexpr int32_t OSTREL_W_STATES       = 8804;  /* market states follow */
inline constexpr int32_t OSTREL_W_SCORES       = 8805;  /* score rows follow */
inline constexpr int32_t OSTREL_W_OK           = 8806;  /* accepted, go on */
inline constexpr int32_t OSTREL_W_FAILED       = 8807;  /* failed on some node */
inline constexpr int32_t OSTREL_W_FILE         = 8808;  /* a file follows */
inline constexpr int32_t OSTREL_W_ROWS         = 8809;  /* result rows follow */
inline constexpr int32_t OSTREL_W_NOMEM        = 8810;  /* a node ran out of memory */
inline constexpr int32_t OSTREL_W_HELLO        = 8811;  /* the client opens the protocol */
inline constexpr int32_t OSTREL_W_MISMATCH     = 8812;  /* protocol versions differ; 724 follows */
inline constexpr int32_t OSTREL_W_ROWS_JOURNAL = 8813;  /* rows follow, journals pending */
inline constexpr int32_t OSTREL_W_EOD          = 8912;  /* end of data */
inline constexpr int32_t OSTREL_W_END          = 0;     /* ends a piece list or the connection */

inline constexpr int32_t OSTREL_PROTOCOL_VERSION = 724;  /* the grid's protocol */
inline constexpr int32_t OSTREL_CLIENT_JOURNALS  = 387;  /* clients from this version get handshake journals */
inline constexpr int32_t OSTREL_CLIENT_LOCALE    = 408;  /* clients from this version send a locale text */
inline constexpr int32_t OSTREL_LOCALE_MAX       = 60;   /* characters of the locale text kept */

/* Run types (the client's task kinds): the first int32 of the options block. */
enum OstrelTaskKind : int32_t {
    OSTREL_TASK_PRICE       = 0,
    OSTREL_TASK_QUERY       = 1,
    OSTREL_TASK_CLEAN       = 2,
    OSTREL_TASK_STRESS      = 4,
    OSTREL_TASK_DISTRIBUTE  = 6,
    OSTREL_TASK_PORTQUERY   = 10,
    OSTREL_TASK_REBALANCE   = 12,
    OSTREL_TASK_LOAD_VALUES = 13,
    OSTREL_TASK_UPDATECUBE  = 15,
};

/* Sets of run types: bit n is run type n. */
inline constexpr uint32_t OSTREL_TASKS_OPTCUBES  = 0x3453u;  /* cube count in the option stream */
inline constexpr uint32_t OSTREL_TASKS_STATES    = 0x2453u;  /* state counts in the option stream */
inline constexpr uint32_t OSTREL_TASKS_BYPOS     = 0x450u;   /* STRESS, DISTRIBUTE, PORTQUERY */
inline constexpr uint32_t OSTREL_TASKS_IDVAR     = 0x412u;   /* QUERY, STRESS, PORTQUERY */
inline constexpr uint32_t OSTREL_TASKS_SCHEMADATA = 0xA013u; /* schema data in step 30 */
inline constexpr uint32_t OSTREL_TASKS_PMXDATA   = 0x2053u;  /* parameter-matrix data in step 41 */

inline constexpr bool ostrelTaskIn(int32_t runType, uint32_t mask) {
    return runType >= 0 && runType < 32 && ((mask >> runType) & 1u) != 0;
}

/* ------------------------------------------------------------ Type maps */

/*
** The maps the grid keeps in its data besides the options map (words:
** kind << 24 | flags << 16 | count; a map ends with a 0 word):
** OSTREL_CROSINFO_map describes the 120-byte query record,
** OSTREL_DENSINFO_map the 24-byte density record.
*/
inline constexpr int32_t OSTREL_CROSINFO_MAP_WORDS = 27;
inline constexpr int32_t OSTREL_DENSINFO_MAP_WORDS = 7;
extern "C" const uint32_t OSTREL_CROSINFO_map[OSTREL_CROSINFO_MAP_WORDS];
extern "C" const uint32_t OSTREL_DENSINFO_map[OSTREL_DENSINFO_MAP_WORDS];
extern "C" const uint32_t int32map[2];     /* int scalars */
extern "C" const uint32_t doublemap[2];    /* double scalars */
extern "C" const uint32_t dblmap[2];       /* double scalars, second copy */
extern "C" const uint32_t qovcharmap[2];   /* host wide characters */

/* Query record read with OSTREL_CROSINFO_map (120 bytes). */
struct OSTREL_CROSINFO {
    int32_t  word0;          /* 0 */
    int32_t  word4;          /* 4 */
    uint64_t field8;         /* 8: 8-byte field */
    int32_t  queryKind;      /* 16: kind of the query */
    int32_t  word20;         /* 20 */
    double   value24;        /* 24 */
    int32_t  words32[14];    /* 32..84 */
    uint64_t field88;        /* 88 */
    uint64_t field96;        /* 96 */
    uint64_t field104;       /* 104 */
    char     char112;        /* 112: one character */
    uint8_t  pad113[7];      /* 113: rounds the record to 8 */
};
static_assert(offsetof(OSTREL_CROSINFO, queryKind) == 16);
static_assert(offsetof(OSTREL_CROSINFO, value24) == 24);
static_assert(offsetof(OSTREL_CROSINFO, field88) == 88);
static_assert(offsetof(OSTREL_CROSINFO, char112) == 112);
static_assert(sizeof(OSTREL_CROSINFO) == 120);

/*
** The named fields of the query record: word0 is nKeyVars (class variables
** taking part), word4 nGroupVars (grouped ones), queryKind the query kind;
** words32[] holds, by these indexes, the set window and the ordering of
** the sets. The reference words (8, 88, 96, 104) travel as 0.
*/
enum : int32_t {
    OSTREL_CQ_FIRST_SET         = 0,   /* 32: first set, 1 by default; -1 the last */
    OSTREL_CQ_NUM_SETS          = 1,   /* 36: number of sets, -1 all */
    OSTREL_CQ_CUBE_NUM          = 2,   /* 40: logical cube queried */
    OSTREL_CQ_ORDER_SETS        = 3,   /* 44: 1 when the sets are ordered */
    OSTREL_CQ_ORDER_DIRECTION   = 4,   /* 48: 0 ascending, 1 descending */
    OSTREL_CQ_ORDER_ABSOLUTE    = 5,   /* 52: 1 compares absolute values */
    OSTREL_CQ_ORDER_STAT        = 6,   /* 56: built-in statistic that orders, -1 none */
    OSTREL_CQ_RESERVED60        = 7,   /* 60: sent as 0 */
    OSTREL_CQ_ORDER_HORIZON     = 8,   /* 64: stress runs: the ordering horizon */
    OSTREL_CQ_ORDER_HORIZON_COL = 9,   /* 68: its column among the query's horizon columns */
    OSTREL_CQ_ORDER_CUBE        = 10,  /* 72: logical cube that orders */
    OSTREL_CQ_ORDER_VAR         = 11,  /* 76: ordering variable in the list orderVarKind names */
    OSTREL_CQ_ORDER_VAR_KIND    = 12,  /* 80: 0 output, 1 instrument, 2 computed, 3 benchmark variables, 4 columns */
    OSTREL_CQ_ORDER_KEY_COUNT   = 13   /* 84: order keys of the comparator, 1 unordered */
};

/* Density record read with OSTREL_DENSINFO_map (24 bytes). */
struct OSTREL_DENSINFO {
    double  value0;          /* 0: densParm, the kernel's bandwidth constant (0.5) */
    int32_t word8;           /* 8: densPoints, 8 to 1024 (32); -1 under a density mode */
    int32_t word12;          /* 12: densKernel, 0 normal, 1 triangular, 2 quadratic */
    int32_t word16;          /* 16: densMode, the trim switch, or the wire code of a density mode */
    int32_t pad20;           /* 20: rounds the record to 8 */
};
static_assert(offsetof(OSTREL_DENSINFO, word16) == 16);
static_assert(sizeof(OSTREL_DENSINFO) == 24);

/* ------------------------------------------------------ Name-info records */


/*
** The 108-byte output-variable link description of step 19, sent field by
** field: the output variable, the one it is linked to and a second linked
** one, the link's kind, its value and two bytes.
*/
struct OutVarLinkDesc {
    char    names[3][33];    /* 0: three names */
    char    flag99;          /* 99 */
    int32_t value100;        /* 100 (the record is sent field by field, never raw) */
    char    flags104[2];     /* 104 */
    uint8_t pad106[2];       /* 106 */
};
static_assert(offsetof(OutVarLinkDesc, flag99) == 99 && offsetof(OutVarLinkDesc, value100) == 100);
static_assert(offsetof(OutVarLinkDesc, flags104) == 104);
static_assert(sizeof(OutVarLinkDesc) == 108);

/* One row assignment of the distributed covariance (12 bytes, sent as bytes). */
struct OstrelRowAssignment {
    int32_t firstRow;        /* 0 */
    int32_t endRow;          /* 4 */
    int32_t pivots;          /* 8: accepted pivots */
};
static_assert(sizeof(OstrelRowAssignment) == 12);

/* Size limits of the wire. */
inline constexpr int32_t OSTREL_JOURNAL_PIECE_MAX = 8191;  /* characters of one journal piece */
inline constexpr int32_t OSTREL_RAW_PIECE_MAX     = 999;   /* bytes of one raw-text piece */
inline constexpr int32_t OSTREL_FILE_PIECE_MAX    = 1024;  /* bytes of one file piece */
inline constexpr int32_t OSTREL_SCRATCH_BYTES     = 2048;  /* drain buffer */
inline constexpr int32_t OSTREL_JOBID_MAX         = 32;    /* bytes of the grid job identifier */
inline constexpr int32_t OSTREL_HOSTNAME_BYTES    = 512;   /* one host name in the host-name exchange */
inline constexpr int32_t OSTREL_CLEAN_NAME_BYTES  = 512;   /* one cube-file name of a CLEAN run */
