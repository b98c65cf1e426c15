/*
** The host statement parser: the parse-control block and the fifteen grammar
** tables it points at, the parse-parameter block with the RUN and QUIT
** callbacks, the statement nodes and 24-byte option slots the parse builds,
** and the entries xsparse / xsproc. Procedure libraries hand their grammar
** here; the supervisor owns the task block that carries the parse state.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct QovParseControl;
struct QovpSource;
struct QovpToken;
struct QovpAction;
struct QovpArena;
struct QovpEngine;

/* Token classes: terminals 1..19 of every grammar, in this order. */
enum : int32_t {
    QOVP_ENDJB     = 1,   /* end of statement ";" */
    QOVP_NAMEX     = 2,   /* a name */
    QOVP_QS        = 3,   /* a quoted text (quotes removed, doubled quotes undone) */
    QOVP_INT       = 4,   /* an integer */
    QOVP_NBR       = 5,   /* a number with a point or an exponent */
    QOVP_COMPOUND  = 6,   /* a two-level name lib.member */
    QOVP_FMT       = 7,   /* a format name such as DATE9. or $CHAR10. */
    QOVP_DATE      = 8,   /* '01JAN2020'd: days since 1 January 1960 */
    QOVP_TIME      = 9,   /* '10:30:00't: seconds since midnight */
    QOVP_DATETIME  = 10,  /* '01JAN2020:10:30:00'dt: seconds since 1960 */
    QOVP_MISSING   = 11,  /* the missing value "." */
    QOVP_VLITERAL  = 12,  /* a name literal 'any name'n */
    QOVP_CATNAME   = 13,  /* not produced by the scanner */
    QOVP_YXUDS     = 14,  /* not produced by the scanner */
    QOVP_CLASS_COUNT = 19 /* RESERVED1..RESERVED5 are 15..19 */
};

/* Scanner modes (routine 30: n on, 100 + n off). */
enum : int32_t {
    QOVP_MODE_TABLEREF  = 8,    /* keywords are not recognised: every name is a name */
    QOVP_MODE_TABLEOPTS = 18,   /* after "(" the raw text up to the matching ")" is one QS */
    QOVP_MODE_OPTIONS   = 21    /* a sign directly before a digit belongs to the number */
};

/* Parse modes handed to xsproc (bits). */
enum : int32_t {
    QOVP_TRACE_SEM = 1,   /* report every semantic action */
    QOVP_TRACE_SYN = 2    /* report every token and prediction */
};

/*
** Header word 0 of a parse-control block: 1 for a grammar of host
** statements; 2 for another language's tables, which the engine recognises
** (syntax only) without running their actions.
*/
inline constexpr uint16_t QOVP_FORMAT_SYNTAX = 2;

/* Parser status left in the task block when a statement had an error. */
inline constexpr int16_t QOVP_STATUS_ERROR = 8;

/* Report severities. */
enum : int32_t {
    QOVP_REPORT_TRACE = 0,   /* trace line of parse modes 1 to 3 */
    QOVP_REPORT_ERROR = 2    /* syntax, lexical or semantic error, with line and column */
};

/*
** One token as the engine hands it to semantic routines. The text lives
** until the next token is consumed.
*/
struct QovpToken {
    int32_t     terminal;    /* terminal number in the grammar (1..T) */
    int32_t     tokenClass;  /* scanner class 1..12, or 0 for punctuation and keywords */
    int32_t     line;        /* 1-based line of the first character */
    int32_t     column;      /* 1-based column (bytes) of the first character */
    int32_t     length;      /* bytes of text */
    int32_t     synthetic;   /* 1 when inserted by error repair (no value) */
    double      value;       /* INT, NBR, DATE, TIME, DATETIME; NaN for MISSING */
    const char* text;        /* NUL-terminated text: names as written, texts unquoted */
    int64_t     offset;      /* byte offset of the token in the source */
};

/* Token routine (block byte 136): the next token of the source, 0 or a status. */
typedef int32_t (*QovpTokenFn)(QovParseControl* pcb, QovpEngine* engine, QovpToken* out);

/* One semantic action as handed to the semantic routine. */
struct QovpAction {
    int32_t        action;   /* action number 1..A */
    int32_t        routine;  /* action map entry: host routine 1-36 or an action kind */
    int32_t        argCount; /* number of arguments */
    int32_t        reserved;
    const int16_t* args;     /* the arguments */
};

/* Semantic routine (block byte 144): 0, or a status that stops the parse. */
typedef int32_t (*QovpSemanticFn)(QovParseControl* pcb, QovpEngine* engine, const QovpAction* act);

/*
** Table extent: the counts the engine needs to check every index it reads.
** The host's own fields of the block (bytes 160 to 191), filled by the
** grammar compiler.
*/
struct QovpTableExtent {
    uint32_t productions;       /* entries of the production index and left-hand-side table */
    uint32_t productionEntries; /* entries of the production list */
    uint32_t nonterminals;      /* entries of the parse index and insertion index */
    uint32_t actions;           /* entries of the action map and argument index */
    uint32_t argumentEntries;   /* entries of the argument table */
    uint32_t symbolBytes;       /* bytes of the symbol table */
    uint32_t reserved[2];
};
static_assert(sizeof(QovpTableExtent) == 32);

/* The parse-control block (336 bytes, little-endian). */
struct QovParseControl {
    uint16_t        format;             /* 1, or QOVP_FORMAT_SYNTAX */
    uint16_t        firstNonterminal;   /* number of the first nonterminal (terminals + 1) */
    uint16_t        terminalCount;      /* T, the end marker "$$$" included */
    uint16_t        parseListCount;     /* entries of the parse list */
    const int16_t*  productionList;     /* per production: length, then right-hand side reversed */
    const uint16_t* productionIndex;    /* start of each production in the production list */
    const uint16_t* lhs;                /* nonterminal (0-based) on the left of each production */
    const int16_t*  parseList;          /* packed LL(1) table */
    const int16_t*  parseIndex;         /* per nonterminal, base of its row in the parse list */
    const uint16_t* actionMap;          /* host routine of each action 1..A */
    const uint16_t* argumentIndex;      /* start of each action's arguments, 0xFFFF none */
    const int16_t*  argumentTable;      /* per action: count, then the arguments */
    const uint8_t*  symbolTable;        /* per terminal: length byte, then the name */
    const uint16_t* symbolIndex;        /* byte offset of each terminal in the symbol table */
    const uint16_t* symbolMap;          /* token number of each terminal (i to i) */
    const uint8_t*  deletionCosts;      /* per terminal */
    const uint8_t*  insertionCosts;     /* per symbol: terminals, then nonterminals */
    const uint16_t* insertionIndex;     /* per nonterminal, start of its cheapest string */
    const uint16_t* insertionTable;     /* per nonterminal: count, then terminals */
    uint16_t        neverCost;          /* 127: a cost that is never chosen */
    uint16_t        repairSpan;         /* 63: most input terminals one repair may delete */
    uint16_t        insertionCount;     /* entries of the insertion table */
    uint16_t        reserved134;
    QovpTokenFn     tokenCallback;      /* null: xsparse installs xttk */
    QovpSemanticFn  semanticCallback;   /* null: xsparse installs xsem */
    uint8_t         reserved152[8];
    QovpTableExtent extent;             /* the host's counts of the tables */
    uint16_t        tokenClassCount;    /* 19 */
    uint8_t         reserved194[54];
    void*           anchor;             /* handed to the callbacks; null: xsparse installs xtanch */
    uint8_t         reserved256[80];
};
static_assert(sizeof(QovParseControl) == 336);
static_assert(offsetof(QovParseControl, productionList) == 8);
static_assert(offsetof(QovParseControl, insertionTable) == 120);
static_assert(offsetof(QovParseControl, neverCost) == 128);
static_assert(offsetof(QovParseControl, repairSpan) == 130);
static_assert(offsetof(QovParseControl, insertionCount) == 132);
static_assert(offsetof(QovParseControl, tokenCallback) == 136);
static_assert(offsetof(QovParseControl, semanticCallback) == 144);
static_assert(offsetof(QovParseControl, extent) == 160);
static_assert(offsetof(QovParseControl, tokenClassCount) == 192);
static_assert(offsetof(QovParseControl, anchor) == 248);

/* RUN and QUIT callbacks: no arguments, 0 to go on. */
typedef int32_t (*QovpGroupFn)(void);

/* The parse-parameter block (192 bytes, zero but for the callbacks). */
struct QovParseParams {
    uint8_t     reserved0[8];
    QovpGroupFn quit;            /* called at QUIT and at the end of the statements */
    uint8_t     reserved16[40];
    QovpGroupFn run;             /* called at every RUN */
    QovpGroupFn run2;            /* called after run at every RUN */
    uint8_t     reserved72[120];
};
static_assert(sizeof(QovParseParams) == 192);
static_assert(offsetof(QovParseParams, quit) == 8);
static_assert(offsetof(QovParseParams, run) == 56);
static_assert(offsetof(QovParseParams, run2) == 64);

/*
** One option slot (24 bytes). Slot k of a statement sits at 24 * k of its
** option record.
*/
struct QovpSlot {
    uint8_t mark;                /* 0 unset; 1 value, 2 library name, 4 table reference */
    uint8_t level;               /* routine 35: 1 one-level, 2 two-level name */
    uint8_t kind;                /* what the slot holds (QOVP_SLOT_*) */
    uint8_t reserved[5];
    union {
        double  number;          /* numbers, dates, times, date-times, enumerations */
        char    libname[8];      /* library name, upper case, blank-padded */
        void*   ref;             /* QovpTableRef* */
        int32_t count;           /* item count of a list */
        int64_t length;          /* length of a name or text value */
    } v;
    void* ptr;                   /* text, list items, int32 count, or int16-prefixed name */
};
static_assert(sizeof(QovpSlot) == 24);
static_assert(offsetof(QovpSlot, v) == 8);
static_assert(offsetof(QovpSlot, ptr) == 16);

/* What a slot holds (byte 2). */
enum : uint8_t {
    QOVP_SLOT_NUMBER   = 1,   /* v.number */
    QOVP_SLOT_LIBNAME  = 2,   /* v.libname */
    QOVP_SLOT_NAME     = 3,   /* ptr: NUL-terminated name, v.length */
    QOVP_SLOT_NUMLIST  = 4,   /* ptr: doubles, v.count */
    QOVP_SLOT_TEXT     = 5,   /* ptr: NUL-terminated text, v.length */
    QOVP_SLOT_TEXTLIST = 6,   /* ptr: packed NUL-terminated texts, v.count */
    QOVP_SLOT_COUNT    = 7,   /* ptr: int32 count of a closed list (routine 31) */
    QOVP_SLOT_VARLIST  = 9,   /* ptr: QovpNameBlock chain, v.count */
    QOVP_SLOT_TABLE    = 10,  /* v.ref: QovpTableRef */
    QOVP_SLOT_LEVNAME  = 11   /* ptr: int16 length, then the name and a NUL */
};

/*
** A block of a variable-list chain: names from byte 32, each a length byte
** followed by that many characters.
*/
struct QovpNameBlock {
    int64_t        used;          /* bytes of names used from byte 32 */
    QovpNameBlock* next;          /* next block of the list */
    int64_t        firstIndex;    /* index of the block's first name, from 0 */
    int64_t        lastIndex;     /* index of its last name */
    uint8_t        names[480];    /* length byte + characters, one after another */
};
static_assert(offsetof(QovpNameBlock, next) == 8);
static_assert(offsetof(QovpNameBlock, lastIndex) == 24);
static_assert(offsetof(QovpNameBlock, names) == 32);

/* A table reference (routines 15, 17, 36). */
struct QovpTableRef {
    char        libref[9];        /* upper case; empty for a one-level name or a path */
    char        member[33];       /* upper case as written; empty for a path */
    uint8_t     nameKind;         /* 1 name, 2 two-level, 3 name literal, 4 quoted path, 5 format-like */
    uint8_t     direction;        /* 1 input, 2 output */
    uint8_t     reserved[4];
    const char* path;             /* quoted physical name, or null */
    const char* options;          /* options text in parentheses, unparsed, or null */
    int32_t     attributes;       /* host attributes of routine 15 beyond the direction */
    int32_t     line;             /* where the reference is written */
};

/* A statement node; the option record has slotCount slots. */
struct QovpStmtNode {
    QovpStmtNode* next;           /* next statement in statement order */
    char          keyword[32];    /* keyword as written, upper case, NUL-padded */
    uint8_t       flags[40];      /* flag k: bit k from the most significant bit of byte 0 */
    QovpSlot*     options;        /* option record */
    int32_t       slotCount;      /* slots of the option record */
    int32_t       line;           /* line of the statement's first token */
    int32_t       column;         /* its column */
    int32_t       shared;         /* 1: options are the procedure statement's (routine 2) */
    int32_t       errors;         /* errors reported inside the statement */
    int32_t       group;          /* RUN group the statement belongs to, from 1 */
};
static_assert(offsetof(QovpStmtNode, keyword) == 8);
static_assert(offsetof(QovpStmtNode, flags) == 40);
static_assert(offsetof(QovpStmtNode, options) == 80);

/* The text a step parses; the parser advances offset, line and column. */
struct QovpSource {
    const char* text;    /* UTF-8 program text */
    int64_t     length;  /* bytes */
    int64_t     offset;  /* next byte to scan */
    int32_t     line;    /* line of offset, from 1 */
    int32_t     column;  /* column of offset, from 1 */
    int32_t     modes;   /* scanner mode bits (1 << n for mode n) */
    int32_t     pending; /* scanner state between tokens (0 at the start) */
};

/* Report routine: one error or trace line. */
typedef void (*QovpReportFn)(void* user, int32_t severity, int32_t line, int32_t column,
                             const char* text);

/*
** The parse state of a procedure step. The supervisor keeps it at byte
** QOVP_TASK_PARSE of its 400-byte task block, sets source and report, and
** releases it with qovp_task_release when the step ends.
*/
struct QovpParseTask {
    QovpStmtNode* head;       /* first statement of the step (cumulative list) */
    QovpStmtNode* tail;       /* last statement */
    int16_t       status;     /* parser status: 0 or QOVP_STATUS_ERROR */
    int16_t       reserved;
    int32_t       errors;     /* errors reported in the step */
    QovpSource*   source;     /* statements of the step */
    QovpReportFn  report;     /* null: errors only counted */
    void*         reportUser; /* handed to report */
    QovpArena*    arena;      /* memory of nodes, slots and texts */
};
static_assert(sizeof(QovpParseTask) == 56);

inline constexpr size_t QOVP_TASK_PARSE = 320;       /* QovpParseTask in the task block */
inline constexpr size_t QOVP_TASK_SYNTRACE = 312;    /* byte: syntax trace switch */
inline constexpr size_t QOVP_TASK_SEMTRACE = 313;    /* byte: semantic trace switch */
inline constexpr size_t QOVP_TASK_BLOCK_SIZE = 400;

/* The parse state inside a task block. */
inline QovpParseTask* qovp_task(void* taskBlock) {
    return reinterpret_cast<QovpParseTask*>(static_cast<char*>(taskBlock) + QOVP_TASK_PARSE);
}

/*
** Run the parse of one procedure step: statements from the task's source
** until QUIT or the end of the text, calling the RUN callbacks of params at
** each RUN and the QUIT callback at the end. mode: QOVP_TRACE_* bits.
** Returns 0, a callback's non-zero result, or a status (bad tables,
** no memory). Syntax errors are repaired, reported, and leave the task's
** status at QOVP_STATUS_ERROR; they do not make the result non-zero.
*/
int32_t xsproc(QovParseControl* pcb, void* taskBlock, int32_t mode, void* params,
               int64_t reserved1, int64_t reserved2);

/*
** Host parse driver: fills the default token routine, semantic routine and
** anchor when the block has none, takes the parse mode from the trace bytes
** of the current task block, and runs xsproc. params: QovParseParams*.
*/
int32_t xsparse(QovParseControl* pcb, void* params);

/* The task block xsparse uses on this thread (set by the supervisor). */
void qovp_set_current_task(void* taskBlock);
void* qovp_current_task(void);

/*
** Translate the keyword and punctuation texts of a grammar's symbol table in
** place to the host character set (conversion table 0 of the global anchor),
** leaving the first classCount entries (the token classes) as they are.
** terminals and symbolBytes must match the block's table; the table must
** be writable memory of the caller. 0, or QOV_S_BADARG when the counts do
** not walk the table exactly.
*/
QovStatus xsfixsym(int32_t classCount, int32_t terminals, int32_t symbolBytes, QovParseControl* pcb);

/* Host default token and semantic routines, and the default anchor. */
int32_t xttk(QovParseControl* pcb, QovpEngine* engine, QovpToken* out);
int32_t xsem(QovParseControl* pcb, QovpEngine* engine, const QovpAction* act);
extern char xtanch[16];

/* Engine services for token and semantic routines. */
QovpSource*      qovp_engine_source(QovpEngine* e);     /* text being parsed */
QovpParseTask*   qovp_engine_task(QovpEngine* e);       /* parse state of the step */
const QovpToken* qovp_engine_peek(QovpEngine* e);       /* lookahead (scanned on demand), or null */
const QovpToken* qovp_engine_first(QovpEngine* e);      /* first token of the current statement */
int32_t          qovp_engine_set_mode(QovpEngine* e, int32_t modeSwitch); /* n on, 100+n off */
int32_t          qovp_engine_set_text(QovpEngine* e, const char* text, int32_t length); /* rewrite the lookahead */
void             qovp_engine_error(QovpEngine* e, int32_t line, int32_t column, const char* text);

/* Memory of a step's parse results. */
void* qovp_arena_alloc(QovpParseTask* task, size_t bytes);   /* zero-filled; null: no memory */
void  qovp_task_release(QovpParseTask* task);                /* frees nodes and clears the list */

/* A node's flag k (from 0) and slot k, null when out of range. */
int32_t   qovp_node_flag(const QovpStmtNode* node, int32_t k);
QovpSlot* qovp_node_slot(const QovpStmtNode* node, int32_t k);
/* The index-th name of a variable-list chain; 0 and the name, 1 when absent. */
int32_t   qovp_list_name(const QovpNameBlock* chain, int64_t index, const char** name, int32_t* length);

}  // extern "C"
