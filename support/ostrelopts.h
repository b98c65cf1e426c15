/*
** The options block of a grid run (OSTREL_OPTIONS, 672 bytes) with its bit
** words and defaults, and the node state record as far as the I/O probe
** and the disk cache read and write it. The support library's probe and
** cache take them; the client fills the block and the grid reads it
** through grid/control/ostreltypes.h, which includes this header with the
** block's type map and the rest of the grid protocol.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/extension.h"

/*
** Options block (672 bytes, little-endian on the wire). A field nothing sets
** is 0: the block starts zero-filled with the state record around it.
** Bytes 84 to 87 and 668 to 671 are alignment padding.
*/
struct OSTREL_OPTIONS {
    int32_t runType;            /* 0: task kind of the run; selects the grid's step chain */
    int32_t marketRowWidth;     /* 4: one market-state row in 8-byte units, two leading columns included */
    int32_t historyRows;        /* 8: rows of the history, simulated or changes table */
    int32_t maxHorizon;         /* 12: MAXHORIZON= (0 to 32767); below 1 becomes 360 */
    int32_t threadsPerNode;     /* 16: pricing threads per node */
    int32_t traceLogSize;       /* 20: TRACELOGSIZE=: K as n, M as n * 1024, G as -n; 0 not given */
    uint32_t runFlags;          /* 24: run flags (OSTREL_RUN_*) */
    int32_t drawScheme;         /* 28: draw scheme of the simulation; 3 with draws made in advance */
    int32_t interactiveMode;    /* 32: 0 batch, 1 graphical client, -1 TESTUI replay */
    uint32_t modeFlags;         /* 36: mode flags (OSTREL_MODE_*) */
    int32_t marketVarCount;     /* 40: entries of the market-variable table */
    int32_t intervalAlign;      /* 44: ALIGN= letter code 'B', 'E', 'M' or 'S'; 0 not given */
    int32_t cptyCount;          /* 48: counterparty rows prepared for the run */
    int32_t filesPrefixLength;  /* 52: length of FILESPREFIX=; 0 not given (no cube written) */
    int32_t userStates;         /* 56: 1 market states from a user table, 0 generated */
    int32_t baseCellStat;       /* 60: -1 unless BASECELL_STAT (then 0); set only with baseCell 1 */
    int32_t reserved64;         /* 64: never set by the client; a stored cube's value travels */
    int32_t reserved68;         /* 68: never set; old descriptors (< 136) kept the format number here */
    int32_t baseCell;           /* 72: 1 with BASECELL or BASECELL_STAT */
    uint32_t quietFlags;        /* 76: quiet flags (OSTREL_QUIET_*) */
    int32_t mitCount;           /* 80: mitigation rows prepared for the run */
    uint8_t pad84[4];           /* 84: alignment */
    int64_t seed;               /* 88: SEED=; -1 not given */
    double singularTolerance;   /* 96: SINGULAR=; 1e-8 when not given or not positive */
    double baseDate;            /* 104: base (as-of) date, host date value */
    double evalDate;            /* 112: evaluation date, host date value; missing when none */
    char filesPrefix[512];      /* 120: the FILESPREFIX= path, at most 512 bytes */
    int32_t reserved632;        /* 632: never set; old descriptors (< 59) kept the state method here */
    int32_t queryBlockSize;     /* 636: QUERY_BLOCK_SIZE=; 1048576 when not given */
    int32_t monteVarCount;      /* 640: variables of the Monte Carlo model (state method 7), else 0 */
    int32_t reserved644;        /* 644: never set by the client */
    int32_t positionGroup;      /* 648: POSITION_GROUP=; -9999 for distributed positions with mitigation */
    int32_t benchmarksPresent;  /* 652: 1 once a BENCHMARKS statement was given */
    int32_t alongsideBlockSize; /* 656: ALONGSIDE_BLOCK_SIZE=; 2097152 when not given */
    int32_t nameEncoding;       /* 660: host encoding number of the environment's texts */
    int32_t reserved664;        /* 664: never set by the client */
    uint8_t pad668[4];          /* 668: alignment */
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

/* Run flags (runFlags, byte 24). */
inline constexpr uint32_t OSTREL_RUN_CODEGEN_FILE = 0x2;           /* write the pricing program to a file */
inline constexpr uint32_t OSTREL_RUN_SIMSTATE_OUT = 0x4;           /* write the simulated market states table */
inline constexpr uint32_t OSTREL_RUN_GENERIC = 0x8;                /* mask system paths in messages */
inline constexpr uint32_t OSTREL_RUN_POSITION_CACHE = 0x10;        /* position cache on */
inline constexpr uint32_t OSTREL_RUN_SKIPBASE = 0x20;              /* SKIPBASE=YES */
inline constexpr uint32_t OSTREL_RUN_SCORES_OUT = 0x40;            /* write the scores table */
inline constexpr uint32_t OSTREL_RUN_SUBCUBES = 0x80;              /* several sub-cubes per node */
inline constexpr uint32_t OSTREL_RUN_PREGEN_DRAWS = 0x100;         /* draws generated in advance */
inline constexpr uint32_t OSTREL_RUN_COVARIANCE = 0x200;           /* states from a covariance matrix */
inline constexpr uint32_t OSTREL_RUN_CHANGES = 0x400;              /* states table holds changes */
inline constexpr uint32_t OSTREL_RUN_STATES_TABLE = 0x800;         /* market states read from a table */
inline constexpr uint32_t OSTREL_RUN_STATES_ONLY = 0x1000;         /* market states only, no pricing */
inline constexpr uint32_t OSTREL_RUN_POSTVARS = 0x4000;            /* project defines post-pricing variables */
inline constexpr uint32_t OSTREL_RUN_DISTRIBUTE_POS = 0x8000;      /* positions distributed, kept with the cube */
inline constexpr uint32_t OSTREL_RUN_PRICE_FILES = 0x20000;        /* price files used */
inline constexpr uint32_t OSTREL_RUN_QRY_INSTVARS = 0x40000;       /* query instrument variables */
inline constexpr uint32_t OSTREL_RUN_CODEGEN2_FILE = 0x80000;      /* computed-columns program to a file */
inline constexpr uint32_t OSTREL_RUN_DEBUG_PARSE = 0x100000;       /* DEBUG_PARSE */
inline constexpr uint32_t OSTREL_RUN_NODE_TABLES = 0x200000;       /* tables read or written on the nodes */
inline constexpr uint32_t OSTREL_RUN_KEEP_INSTTYPES = 0x400000;    /* KEEPALLINSTTYPES=YES */
inline constexpr uint32_t OSTREL_RUN_DEBUG_PORTPERTS = 0x800000;   /* DEBUG_PORTPERTS */
inline constexpr uint32_t OSTREL_RUN_TIMING = 0x1000000;           /* timing trace */
inline constexpr uint32_t OSTREL_RUN_CROSSCLASS = 0x2000000;       /* set by CROSSCLASSVARS in one case */
inline constexpr uint32_t OSTREL_RUN_DEBUG_MEMUSAGE = 0x8000000;   /* DEBUG_MEMUSAGE */
inline constexpr uint32_t OSTREL_RUN_STATE_CACHE = 0x10000000;     /* state (scenario) cache on */
inline constexpr uint32_t OSTREL_RUN_RESOLVE_REFVARS = 0x20000000; /* resolve reference variables per scenario */

/* The name the support library's probe uses for the GENERIC run flag. */
inline constexpr uint32_t OSTREL_FLAG_GENERIC = OSTREL_RUN_GENERIC;

/* Mode flags (modeFlags, byte 36). */
inline constexpr uint32_t OSTREL_MODE_BY_STATES = 0x1;             /* pricing split by states */
inline constexpr uint32_t OSTREL_MODE_BY_PORTFOLIO = 0x2;          /* portfolio distribution */
inline constexpr uint32_t OSTREL_MODE_CHECKED = 0x4;               /* post-parse checks; portfolios named */
inline constexpr uint32_t OSTREL_MODE_BASE = 0x8;                  /* on unless SKIPBASE=NO */
inline constexpr uint32_t OSTREL_MODE_BY_POSITIONS = 0x10;         /* pricing split by positions */
inline constexpr uint32_t OSTREL_MODE_SCORE_FILE = 0x20;           /* score cache UTILITY_FILE */
inline constexpr uint32_t OSTREL_MODE_SCORE_PREVIOUS = 0x40;       /* score cache PREVIOUS */
inline constexpr uint32_t OSTREL_MODE_CODEGEN3_FILE = 0x80;        /* distribution-measure program to a file */
inline constexpr uint32_t OSTREL_MODE_PL_METHODS = 0x100;          /* project-level methods present */
inline constexpr uint32_t OSTREL_MODE_LOAD_VALUES = 0x200;         /* LOAD_VALUES run */
inline constexpr uint32_t OSTREL_MODE_CODEGEN4_FILE = 0x400;       /* user-statistics program to a file */
inline constexpr uint32_t OSTREL_MODE_PROBE_DETAIL = 0x800;        /* CHECK_FILEIO: probes write details */
inline constexpr uint32_t OSTREL_MODE_TMX_BALANCE = 0x1000;        /* write the transition balance table */
inline constexpr uint32_t OSTREL_MODE_DEBUG_INSTVALS = 0x2000;     /* DEBUG_INSTVALS in a STRESS run */
inline constexpr uint32_t OSTREL_MODE_RFTS_ALL_THREADS = 0x4000;   /* RUN_RFTS_ON_ALL_THREADS=YES */
inline constexpr uint32_t OSTREL_MODE_GBM = 0x8000;                /* environment GBM flag */
inline constexpr uint32_t OSTREL_MODE_SCORE_MEMORY = 0x10000;      /* score cache IN_MEMORY */
inline constexpr uint32_t OSTREL_MODE_NO_MKTSTATES = 0x20000;      /* STORE_MKTSTATES=NO */
inline constexpr uint32_t OSTREL_MODE_STORE_BY_POS = 0x40000;      /* store the cube by positions */
inline constexpr uint32_t OSTREL_MODE_ZERO_HOLDING = 0x80000;      /* VALUE_ZERO_HOLDING=YES */
inline constexpr uint32_t OSTREL_MODE_POSTVARS2 = 0x100000;        /* second post-variable list not empty */
inline constexpr uint32_t OSTREL_MODE_QUADRATIC_ONLY = 0x200000;   /* only quadratic positions */
inline constexpr uint32_t OSTREL_MODE_CODEGEN5_FILE = 0x400000;    /* roll-up program to a file */
inline constexpr uint32_t OSTREL_MODE_UNIQUE_INSTIDS = 0x800000;   /* UNIQUE_INSTIDS=YES */
inline constexpr uint32_t OSTREL_MODE_RESET_CASHFLOWS = 0x1000000; /* RESET_CASHFLOWS=YES */

/* Quiet flags (quietFlags, byte 76): three groups of YES, NO, FIRST. */
inline constexpr uint32_t OSTREL_QUIET_PRC_YES = 0x1;
inline constexpr uint32_t OSTREL_QUIET_PRC_NO = 0x2;
inline constexpr uint32_t OSTREL_QUIET_PRC_FIRST = 0x4;
inline constexpr uint32_t OSTREL_QUIET_RFT_YES = 0x8;
inline constexpr uint32_t OSTREL_QUIET_RFT_NO = 0x10;
inline constexpr uint32_t OSTREL_QUIET_RFT_FIRST = 0x20;
inline constexpr uint32_t OSTREL_QUIET_SCORE_YES = 0x40;
inline constexpr uint32_t OSTREL_QUIET_SCORE_NO = 0x80;
inline constexpr uint32_t OSTREL_QUIET_SCORE_FIRST = 0x100;

/* Defaults of the block's fields. */
inline constexpr int32_t OSTREL_DEFAULT_MAX_HORIZON = 360;
inline constexpr double OSTREL_DEFAULT_SINGULAR = 1e-8;
inline constexpr int32_t OSTREL_DEFAULT_QUERY_BLOCK = 1048576;
inline constexpr int32_t OSTREL_DEFAULT_ALONGSIDE_BLOCK = 2097152;
inline constexpr int32_t OSTREL_POSITION_GROUP_DISTRIBUTED = -9999;

/* Kept names of disk-cache files, allocated from the node's pool. */
struct QovDiskCacheNames;

/* The state record of the General and of each Captain (fields the probe and disk cache use). */
struct OstrelNodeState {
    QOVPool* pool;          /* the node's pool (first field) */
    uint8_t isRoot;         /* non-zero on the General */
    uint8_t diskCache;      /* non-zero: large buffers are memory-mapped utility files */
    uint8_t keepFiles;      /* non-zero: cache files stay visible while in use */
    uint8_t netDiskCache;   /* non-zero: the disk cache may use network drives */
    int32_t threadsPerNode; /* worker threads per node (options block byte 16) */
    int32_t cubeCount;      /* cubes of the run */
    int32_t reserved2;
    ExtensionRec* utilExtension;  /* qoveutil, loaded on the first disk-cache allocation */
    QovDiskCacheNames* keptNames; /* null until the disk-cache set-up fills it */
};
static_assert(offsetof(OstrelNodeState, pool) == 0);
