/*
** The grid protocol the client and the grid share: the options block of a
** grid run (OSTREL_OPTIONS, 672 bytes, the first record every send sequence
** writes) with its type map, the channel words, run types, the grid's other
** type maps and records. The block itself, its bit words and the node state
** record live in support/ostrelopts.h (included here), below the support
** library's I/O probe and disk cache that read them. The client's statement
** handlers fill the block inside the procedure state record; the grid reads
** it through the map.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/extension.h"
#include "qov/grid.h"
#include "grid/control/nameinfo.h"
#include "support/ostrelopts.h"

/*
** Type map of the block (38 words): begin, 21 int32, the int64 seed, three
** doubles, the 512-byte path, 9 int32, end, 0. With natural alignment it
** gives exactly the layout of OSTREL_OPTIONS (support/ostrelopts.h).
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
