/*
** Host tables, libraries, indexes, WHERE clauses, sort and member
** catalogues: the supervisor's table routines (x*, z*) that the procedure
** libraries call by name, with the records they exchange. The file format
** behind them is described in docs/table-format.md.
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qov/kernel.h"

extern "C" {

/* ------------------------------------------------------------ Statuses */
/*
** Table routines return an int32 status: 0 success, negative failure,
** positive information (2049 end of table or of a list).
*/
typedef int32_t XoStatus;

inline constexpr XoStatus XO_OK            = 0;
inline constexpr XoStatus XO_S_EOF         = 2049;                 /* end of table / end of list */
inline constexpr XoStatus XO_S_ASSIGNED    = 0x00403808;           /* warning: libref was assigned and is replaced */
inline constexpr XoStatus XO_S_NOLIB       = (int32_t)0x80003806u; /* libref not assigned */
inline constexpr XoStatus XO_S_MISSING     = (int32_t)0x80003809u; /* member does not exist */
inline constexpr XoStatus XO_S_DROPPED     = (int32_t)0x80003818u; /* table object no longer exists */
inline constexpr XoStatus XO_S_NOFILE      = (int32_t)0x80001006u; /* file or directory does not exist */
inline constexpr XoStatus XO_S_EMPTYNAME   = (int32_t)0x80001010u; /* empty member name */
inline constexpr XoStatus XO_S_BADTYPE     = (int32_t)0x80001015u; /* member type outside the known types */
inline constexpr XoStatus XO_S_WRONGTYPE   = (int32_t)0x8001F82Du; /* member has another member type */
inline constexpr XoStatus XO_S_IDXEXISTS   = (int32_t)0x8001F808u; /* index of that name exists */
inline constexpr XoStatus XO_S_CATOPEN     = (int32_t)0x8001C002u; /* catalogue cannot be opened */
/* The host's own members of the family. */
inline constexpr XoStatus XO_S_BADNAME     = (int32_t)0x80003810u; /* libref, member, column or index name invalid */
inline constexpr XoStatus XO_S_CORRUPT     = (int32_t)0x80003811u; /* file is truncated or damaged */
inline constexpr XoStatus XO_S_IO          = (int32_t)0x80003812u; /* the file system refused an operation */
inline constexpr XoStatus XO_S_BADARG      = (int32_t)0x80003813u; /* null or out-of-range argument */
inline constexpr XoStatus XO_S_NOMEM       = (int32_t)0x80003814u; /* memory could not be allocated */
inline constexpr XoStatus XO_S_MODE        = (int32_t)0x80003815u; /* operation not allowed in the open mode */
inline constexpr XoStatus XO_S_NOCURRENT   = (int32_t)0x80003816u; /* no current record */
inline constexpr XoStatus XO_S_SYNTAX      = (int32_t)0x80003817u; /* WHERE clause does not parse */
inline constexpr XoStatus XO_S_NOCOLUMN    = (int32_t)0x80003819u; /* no column of that name or number */
inline constexpr XoStatus XO_S_NOINDEX     = (int32_t)0x8000381Bu; /* no such index / no index at all */
inline constexpr XoStatus XO_S_COLUMNS     = (int32_t)0x8000381Cu; /* declared columns clash */
inline constexpr XoStatus XO_S_NOSESSION   = (int32_t)0x8000381Du; /* table services not started */
inline constexpr XoStatus XO_S_TOOLARGE    = (int32_t)0x8000381Eu; /* a size exceeds what the format holds */
inline constexpr XoStatus XO_S_ENGINE      = (int32_t)0x8000381Fu; /* engine other than the base engine */
inline constexpr XoStatus XO_S_NOFORMAT    = (int32_t)0x80003820u; /* no format or informat of that name */
inline constexpr XoStatus XO_S_TAKEN = 129026;                     /* a new member's name is taken (XO_MODE_NEW) */
inline constexpr XoStatus XO_S_UPLOAD = (int32_t)0x80003821u; /* a closed member of a "UKX" library has no way out */

/* Table requests (xotreq). */
inline constexpr int32_t XO_REQ_NOUPLOAD = 160; /* the member's closes in a "UKX" library upload nothing */

/* Mask callers apply before comparing codes. */
inline constexpr uint32_t XO_CODE_MASK = 0x803FFFFFu;

/* ------------------------------------------------------------ Open modes */
/*
** Bits of the open mode (open block +120). Output wins over update, update
** over read. The other bits are accepted and kept (item 128).
*/
inline constexpr int32_t XO_MODE_READ    = 0x00000001; /* readable */
inline constexpr int32_t XO_MODE_OUTPUT  = 0x00000002; /* create or replace the member */
inline constexpr int32_t XO_MODE_NEW = 0x00000004; /* with output: create only; an existing member gives XO_S_TAKEN */
inline constexpr int32_t XO_MODE_UPDATE  = 0x10000008; /* any of these bits: update in place and append */
inline constexpr int32_t XO_MODE_INDEXED = 0x18000008; /* update with index maintenance */

/* Column types. */
inline constexpr int32_t XO_NUMERIC = 1;   /* 8-byte double, every bit pattern kept */
inline constexpr int32_t XO_CHAR    = 2;   /* fixed width, blank-padded */

inline constexpr int32_t XO_MAX_CHAR   = 32767; /* widest character column */
inline constexpr int32_t XO_LIBREF_MAX = 8;
inline constexpr int32_t XO_MEMBER_MAX = 32;

/* ------------------------------------------------------------ Open block */
/* Filled by the caller (zero template) and read by xoopen. */
struct XoOpenBlock {
    char     libref[8];        /* 0: blank-padded; blank = "WORK" */
    uint8_t  r8[40];           /* 8: reserved, zero */
    int16_t  memberLen;        /* 48: member name length (1..32) */
    char     member[32];       /* 50: member name */
    char     memtype[8];       /* 82: member type, "DATA" blank-padded */
    uint8_t  r90[30];          /* 90 */
    int32_t  mode;             /* 120: XO_MODE_* bits */
    uint8_t  r124[12];         /* 124 */
    int64_t  limit;            /* 136: highest observation read, -1 (or 0) none */
    int32_t  one;              /* 144: 1 */
    uint8_t  r148[12];         /* 148 */
    int64_t  bufferSize;       /* 160: 16777216 for update opens; kept, no meaning here */
    uint8_t  r168[16];         /* 168 */
    char     keep[8];          /* 184: "YES" blank-padded on output/update opens; kept */
    uint8_t  r192[40];         /* 192 */
    uint8_t  pass[36];         /* 232: pass-through block, kept */
    uint8_t  r268[8];          /* 268 */
    char     createType[8];    /* 276: member type given to a created member (blank: "DATA") */
    int16_t  labelLen;         /* 284: label length (0..256) */
    char     label[256];       /* 286: label given to a created member */
    uint8_t  r542[194];        /* 542 */
    void*    where;            /* 736: parsed WHERE clause (XoWhere*) for read opens, or null */
    uint8_t  r744[168];        /* 744 */
};
static_assert(sizeof(XoOpenBlock) == 912);

/*
** An open block for member (1..32 bytes) of library lib (at most 8 bytes,
** blank-padded), member type DATA, in mode, with no observation limit; the
** rest zero for the caller to set where its open needs it.
*/
inline XoOpenBlock xoDataOpenBlock(const char* lib, size_t libLen, const char* member, size_t memberLen, int32_t mode) {
    XoOpenBlock b{};
    std::memset(b.libref, ' ', sizeof b.libref);
    std::memcpy(b.libref, lib, libLen);
    b.memberLen = static_cast<int16_t>(memberLen);
    std::memcpy(b.member, member, memberLen);
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = -1;
    b.one = 1;
    return b;
}
static_assert(offsetof(XoOpenBlock, memberLen) == 48);
static_assert(offsetof(XoOpenBlock, memtype) == 82);
static_assert(offsetof(XoOpenBlock, mode) == 120);
static_assert(offsetof(XoOpenBlock, limit) == 136);
static_assert(offsetof(XoOpenBlock, one) == 144);
static_assert(offsetof(XoOpenBlock, bufferSize) == 160);
static_assert(offsetof(XoOpenBlock, keep) == 184);
static_assert(offsetof(XoOpenBlock, pass) == 232);
static_assert(offsetof(XoOpenBlock, createType) == 276);
static_assert(offsetof(XoOpenBlock, labelLen) == 284);
static_assert(offsetof(XoOpenBlock, where) == 736);

/* ------------------------------------------------ Database-interface records */
/* One option of an option array (zeroed: not set). */
struct XoOption {
    int16_t  aliasCount;       /* 0: number of alias names */
    uint8_t  r2[6];            /* 2 */
    const char* aliases[7];    /* 8: the alias names */
    int64_t  category;         /* 64: low bits: 1 single valued, 0x40 validate */
    int64_t  type;             /* 72: 2/3 text, 4/-2 integer, -1 yes/no */
    uint8_t  set;              /* 80: set by the user or by default */
    uint8_t  userSet;          /* 81: set by the user */
    uint8_t  r82[6];           /* 82 */
    void*    value;            /* 88: value record */
    uint8_t  r96[192];         /* 96 */
};
static_assert(sizeof(XoOption) == 288);
static_assert(offsetof(XoOption, category) == 64);
static_assert(offsetof(XoOption, value) == 88);

inline constexpr int32_t XO_LIBNAME_OPTIONS = 77;  /* entries of the portable library array */
inline constexpr int32_t XO_DATASET_OPTIONS = 70;  /* entries of the portable data-set array */

struct XoOptionSet {
    XoOption* engine;          /* 0: engine-specific array (null: the base engine has none) */
    XoOption* portable;        /* 8: portable array */
    int32_t   engineCount;     /* 16 */
    int32_t   portableCount;   /* 20 */
};
struct XoDsOpenRec {
    uint8_t  r0[104];          /* 0 */
    XoOptionSet* options;      /* 104: data-set options */
};
static_assert(offsetof(XoDsOpenRec, options) == 104);
struct XoLibRec {
    uint8_t  r0[48];           /* 0 */
    XoOptionSet* options;      /* 48: library options */
};
static_assert(offsetof(XoLibRec, options) == 48);
struct XoDbiRec {
    uint8_t  r0[168];          /* 0 */
    QOVPool* pool;             /* 168: pool of the open table (never null) */
    uint8_t  r176[16];         /* 176 */
    XoDsOpenRec* dsOpen;       /* 192: data-set open record */
    uint8_t  r200[176];        /* 200 */
    XoLibRec* lib;             /* 376: library record */
};
static_assert(offsetof(XoDbiRec, pool) == 168);
static_assert(offsetof(XoDbiRec, dsOpen) == 192);
static_assert(offsetof(XoDbiRec, lib) == 376);

/* ------------------------------------------------------------ Open table */
struct XoRow;
struct XoTableState;

/* The open table handed out by xoopen; valid until xoclose. */
struct XoTable {
    uint32_t tag;                          /* 0: 'xotb' */
    int32_t  mode;                         /* 4: open mode in force */
    XoTableState* state;                   /* 8: host's private state */
    XoStatus (*read)(XoRow* row);          /* 16: read entry (operation in the row record) */
    XoStatus (*write)(XoRow* row);         /* 24: write entry: append the host record */
    uint8_t* record;                       /* 32: host record of recordLength bytes */
    int64_t  recordLength;                 /* 40 */
    XoStatus status;                       /* 48: status of the last row operation */
    int32_t  reportFlags;                  /* 52: 2 = pass every row status to xofprc */
    uint8_t  r56[72];                      /* 56 */
    char     name[48];                     /* 128: "LIBREF.MEMBER", NUL-terminated */
    uint8_t  r176[192];                    /* 176 */
    XoDbiRec* dbi;                         /* 368: database-interface record */
    uint8_t  r376[8];                      /* 376 */
};
static_assert(offsetof(XoTable, read) == 16);
static_assert(offsetof(XoTable, name) == 128);
static_assert(offsetof(XoTable, dbi) == 368);

/*
** Row record (record-access block), 96 bytes, zero-filled by the caller,
** table first. Operations: 11 read next (the only one of the read entry),
** for xopnt: 1 first record, 7 the current record again, 3 the last record,
** 5 the observation in `obs`.
*/
struct XoRow {
    XoTable* table;            /* 0 */
    uint8_t* buffer;           /* 8: host record after a read (set by the host) */
    int32_t  op;               /* 16: operation code */
    uint32_t flags;            /* 20: 0x40 = count the record */
    void*    image;            /* 24: separate row image copied into the host record before a write */
    int64_t  obs;              /* 32: observation number read or written (xopnt 5: asked for) */
    XoStatus status;           /* 40: status of the operation */
    uint8_t  r44[52];          /* 44 */
};
static_assert(sizeof(XoRow) == 96);
static_assert(offsetof(XoRow, image) == 24);

inline constexpr int32_t XO_OP_FIRST   = 1;
inline constexpr int32_t XO_OP_LAST    = 3;
inline constexpr int32_t XO_OP_NUMBER  = 5;
inline constexpr int32_t XO_OP_CURRENT = 7;
inline constexpr int32_t XO_OP_NEXT    = 11;
inline constexpr uint32_t XO_ROW_COUNT = 0x40;

/* ------------------------------------------------------------ Table information */
/* Item 1 of xoinfo. */
struct XoTableInfo {
    uint8_t  r0[80];           /* 0 */
    int64_t  nobs;             /* 80: observations (deleted ones not counted) */
    uint8_t  r88[64];          /* 88 */
    char     memtype[8];       /* 152: member type, blank-padded */
    int64_t  slots;            /* 160: observation numbers in use (deleted ones counted) */
    int32_t  nvars;            /* 168: number of columns */
    int32_t  encoding;         /* 172: encoding number of the texts */
    uint8_t  r176[248];        /* 176 */
    int64_t  recordLength;     /* 424: bytes of the host record */
    uint8_t  r432[8];          /* 432 */
    int64_t  ndeleted;         /* 440: deleted observations */
    uint8_t  r448[56];         /* 448 */
    int32_t  flags;            /* 504: 0x800 = rewrite before update (never set: our format needs none) */
    uint8_t  r508[4];          /* 508 */
};
static_assert(sizeof(XoTableInfo) == 512);
static_assert(offsetof(XoTableInfo, nobs) == 80);
static_assert(offsetof(XoTableInfo, memtype) == 152);
static_assert(offsetof(XoTableInfo, recordLength) == 424);
static_assert(offsetof(XoTableInfo, ndeleted) == 440);
static_assert(offsetof(XoTableInfo, flags) == 504);

/* xoinfo items. */
inline constexpr int32_t XO_INFO_TABLE   = 1;   /* XoTableInfo */
inline constexpr int32_t XO_INFO_SLOTS   = 2;   /* int64: observation numbers in use */
inline constexpr int32_t XO_INFO_NOBS    = 3;   /* int64: observations */
inline constexpr int32_t XO_INFO_LIBREF  = 11;  /* char[8] */
inline constexpr int32_t XO_INFO_MEMBER  = 12;  /* int16 length + char[32] */
inline constexpr int32_t XO_INFO_ENGINE  = 16;  /* char[8]: the library's engine at the open; blanks = base engine */
inline constexpr int32_t XO_INFO_NOBS2   = 24;  /* int64: observations */
inline constexpr int32_t XO_INFO_FLAGS   = 128; /* int32: open mode */
inline constexpr int32_t XO_INFO_SQLGEN  = 136; /* int32: 0, the base engine generates nothing */
inline constexpr int32_t XO_INFO_LABEL   = 30;  /* int16 length + char[256] */
/*
** int16 length + char[XO_SERVERLIB_MAX]: the library's name on the analytics
** server. A library of engine UKX answers the value of UKXLIB= in its option
** text (a quoted value up to the next quote, else up to the next blank) and
** XO_S_MISSING without a non-empty one; any other library its libref.
*/
inline constexpr int32_t XO_INFO_SERVERLIB = 161;
inline constexpr int32_t XO_SERVERLIB_MAX = 64;

/* ------------------------------------------------------------ Variables */
/* Column description: xvname fills it, xvnamei clears it, xvputd reads it. */
struct XoVarDesc {
    const char* name;          /* 0 */
    const char* label;         /* 8: or null */
    const char* format;        /* 16: format name, or null */
    const char* informat;      /* 24: informat name, or null */
    int32_t  nameLen;          /* 32: 1..32 */
    int32_t  labelLen;         /* 36: 0..256 */
    int32_t  formatLen;        /* 40: 0..32 */
    int32_t  informatLen;      /* 44: 0..32 */
    int32_t  type;             /* 48: XO_NUMERIC or XO_CHAR */
    int32_t  length;           /* 52: 8 for numbers */
    int32_t  charLength;       /* 56: 0 for numbers */
    int32_t  formatWidth;      /* 60: -1 unset */
    int32_t  formatDecimals;   /* 64: -1 unset */
    int32_t  defaultFormat;    /* 68: 1 when the format is the writer's default */
    int32_t  varnum;           /* 72: 1-based column number (xvname) */
    int32_t  offset;           /* 76: byte offset in the host record (xvname) */
};
static_assert(sizeof(XoVarDesc) == 80);

struct XoVarList;   /* a read or write binding; opaque */

/* ------------------------------------------------------------ Indexes */
struct XoIndexDef {
    const char* name;          /* 0: index name */
    uint8_t  r8[8];            /* 8 */
    void*    index;            /* 16: created index (XoIndex*), result */
    const int32_t* vars;       /* 24: 1-based column numbers */
    int16_t  flags;            /* 32: kept with the index */
    uint8_t  r34[2];           /* 34 */
    int32_t  count;            /* 36: number of columns */
    int16_t  nameLen;          /* 40: name length */
    uint8_t  r42[14];          /* 42 */
};
static_assert(sizeof(XoIndexDef) == 56);
static_assert(offsetof(XoIndexDef, index) == 16);
static_assert(offsetof(XoIndexDef, vars) == 24);
static_assert(offsetof(XoIndexDef, count) == 36);
static_assert(offsetof(XoIndexDef, nameLen) == 40);

/* One column of an index (stride 16 from XoIndex+96). */
struct XoIndexVar {
    int32_t varnum;            /* 0: 1-based column number */
    int32_t keyOffset;         /* 4: place in the key */
    int32_t length;            /* 8: width in the key */
    int32_t type;              /* 12: XO_NUMERIC or XO_CHAR */
};
/* Index object: a read-only list owned by the open table. */
struct XoIndex {
    XoIndex* next;             /* 0: next index, null at the end */
    uint32_t tag;              /* 8: 'xoix' */
    char     name[32];         /* 12 */
    int16_t  nameLen;          /* 44 */
    uint8_t  r46[2];           /* 46 */
    int16_t  flags;            /* 48 */
    uint8_t  r50[2];           /* 50 */
    int32_t  keyLength;        /* 52: bytes of a key */
    uint8_t  r56[8];           /* 56 */
    int32_t  count;            /* 64: number of columns */
    uint8_t  r68[28];          /* 68 */
    XoIndexVar vars[1];        /* 96: count entries */
};
static_assert(offsetof(XoIndex, name) == 12);
static_assert(offsetof(XoIndex, nameLen) == 44);
static_assert(offsetof(XoIndex, flags) == 48);
static_assert(offsetof(XoIndex, count) == 64);
static_assert(offsetof(XoIndex, vars) == 96);
static_assert(sizeof(XoIndexVar) == 16);

/* Bound kinds of xikpnt. */
inline constexpr char XO_BOUND_EQ = 'E';   /* bound included */
inline constexpr char XO_BOUND_GT = 'G';   /* lower bound excluded */
inline constexpr char XO_BOUND_LT = 'L';   /* upper bound excluded */

/* ------------------------------------------------------------ Sort request */
struct XoSortRequest {
    uint8_t  r0[32];           /* 0 */
    XoTable* input;            /* 32: table to sort */
    XoTable* output;           /* 40: output table, or null: sort the input in place */
    uint8_t  r48[8];           /* 48 */
    int32_t  count;            /* 56: number of sort columns */
    uint8_t  r60[4];           /* 60 */
    const int32_t* vars;       /* 64: 1-based column numbers */
    const int32_t* descending; /* 72: per column, non-zero = descending; null: all ascending */
    uint8_t  r80[40];          /* 80 */
    int64_t  written;          /* 120: records written (result) */
    uint8_t  r128[3];          /* 128 */
    uint8_t  stable;           /* 131: 1 (equal keys always keep table order) */
    uint8_t  r132[924];        /* 132 */
};
static_assert(sizeof(XoSortRequest) == 1056);
static_assert(offsetof(XoSortRequest, input) == 32);
static_assert(offsetof(XoSortRequest, output) == 40);
static_assert(offsetof(XoSortRequest, count) == 56);
static_assert(offsetof(XoSortRequest, vars) == 64);
static_assert(offsetof(XoSortRequest, written) == 120);
static_assert(offsetof(XoSortRequest, stable) == 131);

/* ------------------------------------------------------------ Libraries */
struct XoLibInfo {
    char     libref[8];        /* 0: given by the caller (xhlinf2), filled by xhlnxt2 */
    char     engine[8];        /* 8: blanks = base engine */
    const char* path;          /* 16: directory, or "('dir1' 'dir2')" for a concatenation */
    uint8_t  r24[8];           /* 24 */
    int32_t  pathLen;          /* 32 */
    int32_t  flags;            /* 36: 0x1000 no new members, 0x10 read only */
    uint8_t  attributes;       /* 40: 8 = base engine */
    uint8_t  r41[3];           /* 41 */
    int32_t  hostFlags;        /* 44: 0x200 = generated libref */
    uint64_t identity;         /* 48: identity of the first directory (device and inode) */
    uint8_t  r56[32];          /* 56 */
    const char* options;       /* 88: option text given at assignment, or null */
    uint8_t  r96[4];           /* 96 */
    int32_t  optionsLen;       /* 100 */
    uint8_t  r104[48];         /* 104 */
    int32_t  connLen;          /* 152: connection text length (0: base engine) */
    uint8_t  r156[4];          /* 156 */
    const QOVChar* conn;       /* 160: connection text, or null */
    uint8_t  r168[112];        /* 168 */
};
static_assert(sizeof(XoLibInfo) == 280);
static_assert(offsetof(XoLibInfo, path) == 16);
static_assert(offsetof(XoLibInfo, pathLen) == 32);
static_assert(offsetof(XoLibInfo, options) == 88);
static_assert(offsetof(XoLibInfo, optionsLen) == 100);
static_assert(offsetof(XoLibInfo, connLen) == 152);
static_assert(offsetof(XoLibInfo, conn) == 160);

inline constexpr int32_t XO_LIB_NONEW    = 0x1000;
inline constexpr int32_t XO_LIB_READONLY = 0x10;

/* ------------------------------------------------------------ Catalogues */
struct XoCatalog;
struct XoCatEntry;
struct XoCatDir;

/* Entry of a catalogue listing (xldread). */
struct XoCatDirEntry {
    int16_t  nameLen;          /* 0 */
    char     name[32];         /* 2 */
    char     type[8];          /* 34: blank-padded */
    uint8_t  r42[6];           /* 42 */
    double   modified;         /* 48: seconds since 1960-01-01 */
    int16_t  descLen;          /* 56 */
    char     desc[256];        /* 58 */
    uint8_t  r314[6];          /* 314 */
};
static_assert(sizeof(XoCatDirEntry) == 320);

/* Member attributes of xlminfo: description. */
struct XoMemberAttr {
    int16_t  descLen;          /* 0 */
    char     desc[256];        /* 2 */
};
static_assert(sizeof(XoMemberAttr) == 258);

/* ------------------------------------------------------------ Formats */
/* What xfrname tells of a format or informat of the host's catalogue. */
struct XoFormatInfo {
    int32_t minWidth;          /* 0: narrowest width accepted */
    int32_t maxWidth;          /* 4: widest width accepted */
    int32_t defaultWidth;      /* 8: width when none is asked */
    int32_t minDecimals;       /* 12 */
    int32_t maxDecimals;       /* 16 */
    int32_t defaultDecimals;   /* 20 */
    int32_t value;             /* 24: position of the entry in the catalogue, 1..n */
    int32_t category;          /* 28: XO_FMT_* */
};
static_assert(sizeof(XoFormatInfo) == 32);

/* Categories of a catalogue entry. */
inline constexpr int32_t XO_FMT_CHAR     = 1;   /* character values */
inline constexpr int32_t XO_FMT_NUM      = 4;   /* numbers */
inline constexpr int32_t XO_FMT_DATE     = 8;   /* days since 1960-01-01 */
inline constexpr int32_t XO_FMT_TIME     = 9;   /* seconds of a day or a duration */
inline constexpr int32_t XO_FMT_DATETIME = 10;  /* seconds since 1960-01-01 00:00 */

/* ============================================================ Routines */

/* ---- host side: start and end of the table services of a kernel ---- */
/*
** Start the table services on the kernel h: WORK becomes a fresh private
** directory (mode 0700) under TMPDIR. One start per process at a time;
** a second start fails with XO_S_MODE. qovh_tables_end removes WORK,
** deassigns every libref and frees every parsed clause.
*/
XoStatus qovh_tables_start(QOVHandle* h);
void     qovh_tables_end(void);
/* Name of entry k (1..n) of the format catalogue, null past the end (listings and tests). */
const char* qovh_format_entry(int32_t k);

/* ---- libraries ---- */
/*
** Assign libref (8 characters, blank-padded or NUL-terminated) to a
** directory, or to "( 'dir1' 'dir2' )" when concat is non-zero. engine:
** 8 characters, blank or null for the base engine; "YXUIOLA" (in-memory),
** "YXUHDAT" and "HADOOP" (HDFS) and "UKX" (the analytics server, members
** uploaded when closed, see qovh_tables_set_upload) are kept and reported by xhlinf2 and by
** xoinfo item 16 of a table opened in the library, their members stored as
** the base engine's.
** options: text kept and returned by xhlinf2, may be null.
*/
XoStatus xhlasn2(const char* libref, const char* engine, const char* path, int32_t pathLen,
                 int32_t concat, const char* options);
/*
** The same with the options of a host token stack (qov/sup.h): the option
** text kept is the stack's text from its first token to its last; an empty
** or null stack assigns without options.
*/
struct QovsTokenStack;
XoStatus xhlasnk(const char* libref, const char* engine, const char* path, int32_t pathLen,
                 const QovsTokenStack* options);
XoStatus xhlinf2(XoLibInfo* info);                     /* libref in info->libref */
XoStatus xhlnxt2(int64_t* cursor, XoLibInfo* info);    /* cursor 0 first; XO_S_EOF at the end */
XoStatus xhldas2(const char* libref);                  /* WORK cannot be deassigned */
/*
** The library's name on the analytics server as XO_INFO_SERVERLIB gives
** it for the library's tables now (libref in 8 characters, blank-padded;
** blank = WORK): XO_OK, XO_S_MISSING, XO_S_TOOLARGE, or XO_S_NOLIB.
*/
XoStatus xhlsrv2(const char* libref8, void* result);

/* ---- open, close, information ---- */
XoStatus xoopen(XoTable** out, const XoOpenBlock* block);
XoStatus xoreopn(XoTable* t, int32_t mode);           /* pending changes are kept first */
XoStatus xoclose(XoTable* t, int32_t del);            /* del 1: delete the member (and its index) */
/* Host side: close without writing; the member keeps what it held before the open. */
XoStatus qovh_table_abandon(XoTable* t);
/* Host side, for tests: the n-th member write of a close from now fails as the disk would (1 = the next); 0 disarms. */
void qovh_tables_fail_commit(int64_t n);
XoStatus xoinfo(XoTable* t, int32_t item, void* result);
/*
** A request on a member by its names (libref, blank-padded or NUL-terminated,
** blank = WORK; member NUL-terminated): XO_REQ_NOUPLOAD. The library need
** not be assigned yet; the mark holds until the table services end.
*/
XoStatus xotreq(const char* libref, const char* member, int32_t request);
/*
** Host side: the upload of a member of a library of engine "UKX" once an
** output or update open of it has been closed and written (libref upper
** case, member as opened); 0, or a status after
** its message, which then is the close's. Without one such closes fail
** with XO_S_UPLOAD.
*/
typedef XoStatus (*XoUploadFn)(const char* libref, const char* member);
void qovh_tables_set_upload(XoUploadFn fn);
XoStatus xomsg(XoTable* t);                           /* note on the table to the default journal */

/* ---- records ---- */
XoStatus xodel(XoTable* t);                           /* delete the current record */
XoStatus xoupd(XoTable* t);                           /* rewrite the current record from t->record */
XoStatus xopnt(XoTable* t, XoRow* row);               /* row null: first record */
XoStatus xbyrwnd(XoTable* t, int32_t how);            /* rewind; how 66 or 0 */
XoStatus xybyget(XoTable* t);                         /* next record into t->record; XO_S_EOF at the end */
/*
** The next run of records in reading order, handed out in place: *first
** the first record, *count how many (1 to max), *stride the bytes from one
** record to the next. In table order with no index, clause or limit in
** force a run is the consecutive live records; otherwise it is the one
** record xybyget would read, in t->record. The run's last record is the
** current one and is also in t->record. The records stay valid until the
** table is written to or closed. XO_S_EOF (count 0) at the end.
*/
XoStatus xybyrun(XoTable* t, int64_t max, const uint8_t** first, int64_t* count, int64_t* stride);
/*
** Appends a run of count records at once, as count writes of the row
** entry would: record i is the recordLength bytes at first + i * stride
** (stride at least recordLength). Afterwards t->record holds the last
** record and *obs (may be null) its number. The checks are the write's
** (mode, fixed columns, size, an earlier failed spill) and are made once
** for the run. An output table streams to its temporary member as it
** grows, as with row writes; when that fails the table takes no more
** records (XO_S_IO) and its close fails.
*/
XoStatus xybyputrun(XoTable* t, const uint8_t* first, int64_t count, int64_t stride, int64_t* obs);
XoStatus xofprc(XoRow* row, XoStatus st, int32_t kind); /* kind 1 read, 4 write; gives the final status */

/* ---- variables ---- */
XoStatus xvallvr(XoTable* t, int32_t* count);
XoStatus xvsele(XoTable* t);
XoStatus xvname(XoTable* t, int32_t varnum, XoVarDesc* out);
XoStatus xvfind(XoTable* t, const char* name, int32_t nameLen, int32_t* varnum, int32_t flags);
/*
** Read binding: xvgeti starts it, xvgetd binds column varnum to the place
** base + offset + target, where base is the row buffer later given to
** xyvget (null = 0). Numeric targets receive 8 bytes; character targets
** `length` bytes (cut or blank-padded). unit must be 8 (or 0).
*/
XoStatus xvgeti(XoTable* t, int32_t count, XoVarList** out);
XoStatus xvgetd(XoVarList* l, int32_t varnum, int64_t offset, void* target, int32_t length,
                int32_t unit, int32_t r1, int32_t r2);
XoStatus xvgete(XoVarList* l);
XoStatus xvgett(XoVarList* l);                        /* frees a read or write binding */
XoStatus xyvget(XoVarList* l, void* base);            /* current record -> bound places */
/*
** Write binding: xvputi starts it (count is an upper bound; mode 33 by
** address, 32 by offset from the xyvput base, 0 the same as 33), xvputd
** declares one column and its place, xvpute fixes the columns (on a new
** table they become the table's; on an existing one they must match).
*/
XoStatus xvputi(XoTable* t, int32_t count, int32_t mode, XoVarList** out);
XoStatus xvnamei(XoVarDesc* d);
XoStatus xvputd(XoVarList* l, const XoVarDesc* d, int64_t offset, const void* source,
                int32_t r1, int32_t r2, int32_t r3);
XoStatus xvpute(XoVarList* l);
XoStatus xvputt(XoVarList* l);
XoStatus xyvput(XoVarList* l, const void* base);      /* bound places -> t->record */

/* ---- indexes ---- */
XoStatus xikdef2(XoTable* t, XoIndexDef* def);
XoStatus xikobtn(XoTable* t, XoIndex** first);        /* null list: no index */
XoStatus xikset(XoTable* t, XoIndex* index);          /* null: read in table order */
/*
** Restrict reading through index (null: the current one) to keys between
** low and high (null: unbounded), kinds XO_BOUND_*. A bound is a key in
** record form: the index's columns one after the other, each at its width.
*/
XoStatus xikpnt(XoTable* t, XoIndex* index, const void* low, char lowKind,
                const void* high, char highKind);
XoStatus xikdrop(XoTable* t, XoIndex* index);         /* null: the first index */

/* ---- WHERE clauses ---- */
struct XoWhere;
/* Parse a clause (length < 0: NUL-terminated). The clause lives until xowfree or qovh_tables_end. */
XoStatus xowpars(const char* text, int32_t len, XoWhere** out);
XoStatus xowfree(XoWhere* w);
XoStatus xowpush(XoTable* t, XoWhere* w, int32_t kind); /* clauses in force are ANDed */
XoStatus xowpop(XoTable* t, int32_t kind);              /* pops the last clause of that kind */

/* ---- sort ---- */
XoStatus zsortxo(XoSortRequest* req);

/* ---- formats ---- */
/*
** Look a format (kind 'F') or informat (kind 'I') up in the host's
** catalogue by name (nameLen -1: NUL-terminated; trailing blanks and NULs
** are dropped; case does not matter; no width digits). XO_S_NOFORMAT when
** there is none of that name and kind, XO_S_BADARG for a null argument,
** an empty name or another kind letter.
*/
XoStatus xfrname(const char* name, int32_t nameLen, char kind, XoFormatInfo* out);
/*
** Print value with the format fmt (as xfrname gave it) in width columns,
** right-aligned, into out (width bytes, no terminator). The date formats
** "NLDATES" print yyyy-mm-dd in 10 or more columns and yy-mm-dd in 8 or 9;
** "YYMMDD" prints as "NLDATES"; "TIME" prints seconds of the day as
** h:mm:ss; "DATETIME" (seconds since 1960) prints ddMONyyyy:hh:mm:ss in 18 or more
** columns, ddMONyy:hh:mm:ss in 16 or 17, ddMONyy:hh:mm below; a missing
** value prints ".". XO_S_BADARG for null arguments or a width
** outside the format's limits, XO_S_NOFORMAT for a format this host cannot
** print.
*/
XoStatus xpfs(const XoFormatInfo* fmt, int32_t width, double value, char* out);

/* ---- member catalogues ---- */
/* mode 1 read, 2 update (created when missing). */
XoStatus xlopen(const char* libref, const char* name, int32_t nameLen, int32_t mode, XoCatalog** out);
XoStatus xlclose(XoCatalog* c);                       /* writes the changes through a temporary file */
XoStatus xlmopen(XoCatalog* c, const char* name, int32_t nameLen, const char* type, int32_t mode,
                 XoCatEntry** out);                   /* mode 1 read, 2 write (replaces the content) */
XoStatus xlminfo(XoCatEntry* e, int64_t* size, XoMemberAttr* attr);
XoStatus xlmread(XoCatEntry* e, void* buf, int64_t len, int64_t* got);
XoStatus xlmwrite(XoCatEntry* e, const void* buf, int64_t len);
XoStatus xlmclose(XoCatEntry* e, int32_t keep, const XoMemberAttr* attr); /* keep 0: a new entry is dropped */
XoStatus xlmfind(XoCatalog* c, const char* name, int32_t nameLen, const char* type);
XoStatus xlmdel(XoCatalog* c, const char* name, int32_t nameLen, const char* type);
XoStatus xldopen(XoCatalog* c, const char* selector, XoCatDir** out); /* "ALLNM   " or a member type */
XoStatus xldread(XoCatDir* d, XoCatDirEntry* out);                    /* XO_S_EOF at the end */
XoStatus xldclos(XoCatDir* d);

}  // extern "C"
