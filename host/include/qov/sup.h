/*
** The procedure supervisor: the records the host shares with a procedure
** library (global anchor, task anchor chain, task block, host pools) and the
** supervisor routines the procedure libraries call by name. Implemented in
** host/supervisor (part of libquvirel); quvirel and the tests drive it through
** the session API at the end of this header.
**
** Conventions of every routine here: a narrow text argument is a pointer and
** a length, where a length of -1 means NUL-terminated; a result of type
** QovStatus is 0 on success. Routines never throw, except xexit, which ends
** the step (see "Ending a step").
*/
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/* ------------------------------------------------------------ Statuses */

inline constexpr QovStatus QOVS_S_NOTASSIGNED  = 0x80003806u; /* libref or fileref not assigned */
inline constexpr QovStatus QOVS_S_NOFILE       = 0x80001006u; /* file or directory does not exist */
inline constexpr QovStatus QOVS_S_BADNAME      = 0x80001010u; /* empty or malformed name */
inline constexpr QovStatus QOVS_S_BADTYPE      = 0x80001015u; /* member type outside the table */
inline constexpr QovStatus QOVS_S_NONAME       = 0x80008026u; /* no task resource of that name */
inline constexpr QovStatus QOVS_S_INITIALISED  = 0x8012B802u; /* language processor already initialised */
inline constexpr QovStatus QOVS_S_NOMORE       = 2049u;       /* end of a walk (0x801) */
inline constexpr QovStatus QOVS_S_NOOPTION     = 0x8012B810u; /* no option of that name or number */
inline constexpr QovStatus QOVS_S_OPTIONTYPE   = 0x8012B811u; /* option held with another type */
inline constexpr QovStatus QOVS_S_BADVALUE     = 0x8012B812u; /* value not valid for the option */
inline constexpr QovStatus QOVS_S_NOVARIABLE   = 0x8012B813u; /* host or macro variable not set */
inline constexpr QovStatus QOVS_S_NOSTEP       = 0x8012B814u; /* no procedure step is running */
inline constexpr QovStatus QOVS_S_STATEMENT    = 0x8012B815u; /* statement of an unknown shape */
inline constexpr QovStatus QOVS_S_SYNTAX       = 0x8012B816u; /* unbalanced quote, comment or no ";" */
inline constexpr QovStatus QOVS_S_NOTAVAIL     = 0x8012B817u; /* statement not available in this build */
inline constexpr QovStatus QOVS_S_ORDER        = 0x8012B818u; /* language-processor call out of order */
inline constexpr QovStatus QOVS_S_LINELONG     = 0x8012B819u; /* submitted line longer than the stream's */
inline constexpr QovStatus QOVS_S_NOLIBRARY    = 0x8012B81Au; /* procedure library missing or malformed */
inline constexpr QovStatus QOVS_S_EXISTS       = 0x8012B81Bu; /* target already exists */
inline constexpr QovStatus QOVS_S_BADCSV       = 0x8012B81Cu; /* a CSV file has a bad field, line or header */
inline constexpr QovStatus QOVS_S_FILEIO       = 0x8012B81Du; /* a file could not be read or written */
inline constexpr QovStatus QOVS_S_NOITEM       = 0x8012B81Eu; /* no item of that name or number in the list */
inline constexpr QovStatus QOVS_S_ITEMKIND     = 0x8012B81Fu; /* the item holds another kind of value */

/* Step return codes the procedures end with. */
inline constexpr int32_t QOVS_RC_OK       = 0;
inline constexpr int32_t QOVS_RC_WARN     = 4;
inline constexpr int32_t QOVS_RC_FAIL = 8;         /* this code and above: the step failed */
inline constexpr int32_t QOVS_RC_INPUT    = 1008;  /* an input table cannot be used */
inline constexpr int32_t QOVS_RC_IO       = 1012;  /* a table, file or channel operation failed */
inline constexpr int32_t QOVS_RC_RESOURCE = 1016;  /* memory, extension, format or resource missing */
inline constexpr int32_t QOVS_RC_INVALID  = 3000;  /* statement or option not valid for the run */

/* Message group of the supervisor's own messages (xpmlog numbers below). */
inline constexpr int32_t QOVS_GROUP_HOST = 990;
inline constexpr int32_t QOVS_MSG_STATEMENT   = 1;  /* unknown statement shape: keyword */
inline constexpr int32_t QOVS_MSG_SYNTAX      = 2;  /* syntax error: line */
inline constexpr int32_t QOVS_MSG_NOTAVAIL    = 3;  /* statement not available: keyword */
inline constexpr int32_t QOVS_MSG_OPTION      = 4;  /* unknown option or bad value: name */
inline constexpr int32_t QOVS_MSG_LIBRARY     = 5;  /* procedure library cannot be used: name */
inline constexpr int32_t QOVS_MSG_NOEXIT      = 6;  /* procedure returned without xexit: name */
inline constexpr int32_t QOVS_MSG_STEPEND     = 7;  /* step ended: keyword, return code */
inline constexpr int32_t QOVS_MSG_BADVALUE    = 8;  /* bad name or value in a statement: text */
inline constexpr int32_t QOVS_MSG_SUBMITTED   = 9;  /* submitted code failed: status */
inline constexpr int32_t QOVS_MSG_CSV         = 10; /* bad CSV input: file, line, column, reason */
inline constexpr int32_t QOVS_MSG_TABLE       = 11; /* table or file cannot be used: name, reason */
inline constexpr int32_t QOVS_MSG_IMPORTED    = 12; /* table imported: name, rows, columns, file */
inline constexpr int32_t QOVS_MSG_EXPORTED    = 13; /* table exported: name, rows, file */
inline constexpr int32_t QOVS_MSG_STRAYCLOSE  = 14; /* warning: a statement begins with a comment's end: line, column */
inline constexpr int32_t QOVS_MSG_ENVIMPORTED = 15; /* environment imported: name, kinds, rows, methods, folder */
inline constexpr int32_t QOVS_MSG_ENVFILE     = 16; /* a file of an environment import cannot be used: file, reason */
inline constexpr int32_t QOVS_MSG_POSTYPE     = 17; /* a position names an instrument type the environment lacks: row, id, type */
inline constexpr int32_t QOVS_MSG_SKIPPED = 18; /* warning: statement or step not run after a failure: keyword, line */
inline constexpr int32_t QOVS_MSG_REGISTERED = 19; /* table registered: name, data file, reader class */
inline constexpr int32_t QOVS_MSG_REGISTER = 20;   /* a table registration refused: name, reason */
inline constexpr int32_t QOVS_MSG_RENAME = 21;     /* note: a file or directory not renamed: from, to, reason */

/* ----------------------------------------------- Anchors and task block */

struct QovsSession;
struct QovsTask;

/*
** Per-procedure anchor at the end of the task anchor chain: the procedure
** publishes its state record at byte 32.
*/
struct QovsProcAnchor {
    uint32_t tag;            /* 0: 'panc' */
    uint32_t reserved;
    QovsTask* task;          /* 8: the host task of the step */
    void*    taskBlock;      /* 16: the task block registered by xinit */
    void*    reserved24;     /* 24 */
    void*    state;          /* 32: the procedure's state record, or null */
};
static_assert(offsetof(QovsProcAnchor, state) == 32);

/* Second link of the chain: byte 80 points at the procedure anchor. */
struct QovsTaskLink {
    uint32_t tag;            /* 0: 'tlnk' */
    uint32_t reserved;
    uint8_t  reserved8[72];  /* 8 */
    QovsProcAnchor* proc;    /* 80 */
};
static_assert(offsetof(QovsTaskLink, proc) == 80);

/* First link of the chain: byte 72 points at the second link. */
struct QovsTaskAnchor {
    uint32_t tag;            /* 0: 'tanc' */
    uint32_t reserved;
    QovsTask* task;          /* 8: the current host task */
    uint8_t  reserved16[56]; /* 16 */
    QovsTaskLink* link;      /* 72 */
};
static_assert(offsetof(QovsTaskAnchor, link) == 72);

/*
** The global control block handed to mcn_main as its first argument. Only
** the words at 32 (task anchor) and 656 (kernel handle) are read by byte
** offset; the character tables serve the support library's host character
** routines.
*/
/*
** The host's character encoding, read by the procedure libraries' text
** helpers: when useHostRoutines is set (a multi-byte encoding), translation
** uses these routines instead of the anchor's tables. Each takes (source,
** source length, destination, destination length, 1).
*/
struct QovHostEncoding {
    int32_t useHostRoutines;                                              /* 1: use the routines below */
    int32_t reserved;                                                     /* 0 */
    int32_t (*wzsxcch)(const char* src, int32_t len, char* dst, int32_t dlen, int32_t mode); /* conversion 0 */
    int32_t (*wzsxrch)(const char* src, int32_t len, char* dst, int32_t dlen, int32_t mode); /* conversion 1 */
    int32_t (*wzstrup)(const char* src, int32_t len, char* dst, int32_t dlen, int32_t mode); /* copy, upper-cased */
    int32_t (*wzstrlo)(const char* src, int32_t len, char* dst, int32_t dlen, int32_t mode); /* copy, lower-cased */
};

struct QovsGlobalAnchor {
    uint32_t tag;                 /* 0: 'gcba' */
    uint32_t size;                /* 4: sizeof(QovsGlobalAnchor) */
    QovsSession* session;         /* 8: the session of this process */
    void*    hostPool;            /* 16: QovsHostPool for flag-0x2004 blocks (grammar blocks) */
    void*    symbolNames;         /* 24: the host's symbol-name list, or null */
    QovsTaskAnchor* taskAnchor;   /* 32: first link of the task anchor chain */
    uint8_t  multiByte;           /* 40: 1 when the session encoding is multi-byte */
    uint8_t  reserved41[7];       /* 41 */
    uint8_t  upcase[256];         /* 48: upper-case translation table */
    const QovHostEncoding* encoding; /* 304: the host's encoding record (null: tables only) */
    uint8_t  reserved312[344];    /* 312 */
    QOVHandle* handle;            /* 656: the kernel handle */
    uint8_t  xlate[5][256];       /* 664: 0, 1 charset conversions, 2 upper, 3 lower, 4 by table */
};
static_assert(offsetof(QovsGlobalAnchor, taskAnchor) == 32);
static_assert(offsetof(QovsGlobalAnchor, handle) == 656);
static_assert(offsetof(QovsGlobalAnchor, encoding) == 304);
static_assert(offsetof(QovsGlobalAnchor, xlate) == 664);

/*
** Task block (400 bytes): one per procedure run, made by xinit from task
** memory and registered as the procedure block of the current task. The
** parser keeps its parse state of the step (statement-list head, parser
** status; qov/parser.h QovpParseTask) at byte 320.
*/
struct QovsTaskBlock {
    uint32_t tag;               /* 0: 'tblk' */
    uint32_t size;              /* 4: 400 */
    QovsTask* task;             /* 8: the host task */
    uint8_t  reserved16[224];   /* 16 */
    void*    logRoute;          /* 240: from xplogl */
    void*    printRoute;        /* 248: from xpprnl */
    uint64_t outputLine;        /* 256: filled by xpoutl (line size of the print route) */
    void*    messageRoute;      /* 264: from xpmsgl */
    uint8_t  reserved272[40];   /* 272 */
    uint8_t  synTrace;          /* 312: 1 when option DEBUG contains SYN */
    uint8_t  semTrace;          /* 313: 1 when option DEBUG contains SEM */
    uint8_t  reserved314[6];    /* 314 */
    uint8_t  parseState[56];    /* 320: the parser's state of the step */
    uint8_t  reserved376[24];   /* 376 */
};
static_assert(sizeof(QovsTaskBlock) == 400);
static_assert(offsetof(QovsTaskBlock, logRoute) == 240);
static_assert(offsetof(QovsTaskBlock, printRoute) == 248);
static_assert(offsetof(QovsTaskBlock, outputLine) == 256);
static_assert(offsetof(QovsTaskBlock, messageRoute) == 264);
static_assert(offsetof(QovsTaskBlock, synTrace) == 312);
static_assert(offsetof(QovsTaskBlock, semTrace) == 313);
static_assert(offsetof(QovsTaskBlock, parseState) == 320);

/*
** A host pool as procedures see it: allocate is the first operation, free
** the second (vmalcp_handler / vmfree_handler call them). Every block is
** zero-filled; destroying the pool frees every block still held.
*/
struct QovsHostPool {
    void* (*alloc)(QovsHostPool* pool, uint64_t size, uint32_t flags);            /* 0: null = no memory */
    void  (*free)(QovsHostPool* pool, void* block, uint64_t size, uint32_t flags); /* 8 */
    void* owner;                                                                   /* 16: host state */
};

/* ---------------------------------------------------------- Task and memory */

/* The host task of the running step, or null outside a step. */
QovsTask* xytcur(void);
/* Register block as the procedure block of task; xytgblk returns it (null: none). */
QovStatus xytpblk(QovsTask* task, void* block);
void*     xytgblk(QovsTask* task);
/* Task memory: zero-filled blocks freed at the end of the step at the latest. */
void*     xmtaloc(uint64_t size, uint32_t flags);
void      xmtafre(void* block);

/*
** Set up the task block and the routes of the current task (see the record
** above); reads option DEBUG for the SYN and SEM switches. Nothing is
** reported; outside a step it does nothing.
*/
void xinit(void);

/* Procedure memory pool: kind 0, block size, flags 0x5004, task context. Null: none. */
QovsHostPool* wmrpc(int32_t kind, int64_t blockSize, uint32_t flags, void* taskContext);
/* Host pool with the given block sizes and flags (16384, 16384, 6). Null: none. */
QovsHostPool* xmpoolc(int64_t blockSize, int64_t extentSize, uint32_t flags);
/* Destroy a host pool and every block it still holds. */
QovStatus     xmpoold(QovsHostPool* pool);
/* Grow (or shrink) block of pool from oldSize to newSize; the old content is kept. Null: none. */
void*         xmrealc(QovsHostPool* pool, void* block, uint64_t oldSize, uint64_t newSize,
                      uint32_t flags);

/* Make routine host-callable for task: *result receives the callable routine. */
QovStatus vir2g(void* routine, void** result, QovsTask* task, void* procAnchor);

/* --------------------------------------------------------- Ending a step */

typedef void (*QovsExitHandler)(void);

/* Register an exit handler of the running step; handlers run in reverse order. */
QovStatus xytexit(QovsExitHandler handler);
/*
** End the running step with code. Calls every registered handler (last
** registered first) on the caller's stack, so the procedure entry's frame is
** still alive, then unwinds to the supervisor. Never returns. Called with no
** step running, or from another thread than the step's, it writes a line to
** standard error and ends the process with the code.
*/
[[noreturn]] void xexit(int32_t code, int64_t detail);

/* ----------------------------------------------------------- Clock and text */

/* The host clock in milliseconds (the wall clock unless a test set its own). */
int64_t wttinfo(void);
/* The current host date-time: seconds since 1 January 1960, from the same clock. */
double  zdattim(void);
/* Today as a host date: days since 1 January 1960, from the same clock. */
double  ztoday(void);
typedef int64_t (*QovsClockFn)(void);
/* Tests: make wttinfo and zdattim read clock (null: the wall clock again). */
void    qovs_set_clock(QovsClockFn clock);
/*
** Non-zero when texts of a procedure library must be translated to the
** host character set: the global anchor's conversion table 0 is not the
** identity.
*/
int32_t wztxdotr(void);

/* ----------------------------------------------------------- Option lists */

/*
** Option lists: ordered lists of named items, each a character text (at
** most 32767 bytes), a number or a sublist, numbered from 1. Object
** definitions and statement options are kept in them. A list owns its
** sublists; texts read from a list point into the list's own bytes and
** stay valid until the list changes. Names are at most 32 characters;
** a name length below 0 means a NUL-terminated name.
*/
struct SlList;

/* Name lookups: 0x1 compare without regard to case, 0x2 ignore trailing blanks of the name given. */
inline constexpr int32_t SL_FIND_NOCASE = 0x1;
inline constexpr int32_t SL_FIND_TRIM   = 0x2;

QovStatus slnewl(SlList** out);                                  /* a new empty list */
QovStatus sldel(SlList* list);   /* frees the list and its sublists; null ignored; a sublist goes only with its list */
int32_t   slcount(const SlList* list);                           /* items in the list (0 for null) */
/* Items by name: QOVS_S_NOITEM when none has it, QOVS_S_ITEMKIND when the first that has it holds another kind. */
QovStatus slgnc(SlList* list, const char* name, int32_t nameLen, int32_t flags, const char** text, int16_t* len);
QovStatus slgns(SlList* list, const char* name, int32_t nameLen, int32_t flags, int16_t* value);
QovStatus slgnd(SlList* list, const char* name, int32_t nameLen, int32_t flags, double* value);
QovStatus slgnl(SlList* list, const char* name, int32_t nameLen, int32_t flags, SlList** sub);
/* Items by number (1 to slcount), with the item's name when name is not null. */
QovStatus slitmc(SlList* list, int32_t item, const char** text, int16_t* len, const char** name, int32_t* nameLen);
QovStatus slitmd(SlList* list, int32_t item, double* value, const char** name, int32_t* nameLen);
QovStatus slitml(SlList* list, int32_t item, SlList** sub, const char** name, int32_t* nameLen);
/*
** Insert an item so that it becomes item number at (0 or beyond the end:
** appended). A 16-bit number is kept as a number; a sublist inserted is
** owned by the list from then on. QOVS_S_BADVALUE for a name over 32
** characters or a text over 32767 bytes.
*/
QovStatus slinsc(SlList* list, int32_t at, const char* name, int32_t nameLen, const char* text, int32_t len);
QovStatus slinss(SlList* list, int32_t at, const char* name, int32_t nameLen, int16_t value);
QovStatus slinsd(SlList* list, int32_t at, const char* name, int32_t nameLen, double value);
QovStatus slinsl(SlList* list, int32_t at, const char* name, int32_t nameLen, SlList* sub);
/*
** Print the list to the log under a heading, one item a line, sublists
** indented beneath their name, starting level steps of two blanks in.
*/
QovStatus slput(SlList* list, const char* heading, int32_t headingLen, int32_t level);
/* Remove every item of the list (its sublists with them); the list stays. */
QovStatus slclear(SlList* list);
/* 0 when list is a live option list (a sublist read by name or number is one), QOVS_S_ITEMKIND otherwise. */
QovStatus slistp(const SlList* list);
/*
** A list kept as a catalogue member, named "libref.catalogue.member.type"
** (at most 84 bytes): SL_FILE_READ replaces the list's items with the
** member's (the member's attributes into attr when not null), SL_FILE_WRITE
** writes the list into the member (created or replaced; attr, when not
** null, gives its description); a failed write leaves no new member. The
** member holds "QSL1" and then the list: a little-endian uint32 item
** count, then per item its kind byte (1 text, 2 number, 3 sublist), its
** name length byte and name, and a uint32 length and the text, the 8
** bytes of the double, or the sublist in the same form. A member that is
** not a whole list reads as XO_S_CORRUPT with the list emptied.
*/
struct XoMemberAttr;
inline constexpr int32_t SL_FILE_READ = 82;
inline constexpr int32_t SL_FILE_WRITE = 87;
inline constexpr int32_t SL_QUALIFIED_MAX = 84;
QovStatus slofile(int32_t op, const char* qualified, int32_t len, SlList* list, XoMemberAttr* attr);
/*
** The same member form through a member already open: afrdlst reads size
** bytes of the member opened for reading into buffer (of at least size
** bytes) and replaces the list's items with them (XO_S_CORRUPT, the list
** emptied, when they are not a whole list); afwrlst writes the list into
** the member opened for writing.
*/
struct XoCatEntry;
QovStatus afrdlst(XoCatEntry* member, SlList* list, void* buffer, int64_t size);
QovStatus afwrlst(XoCatEntry* member, const SlList* list);

/* ---------------------------------------------------------------- Options */

/* Boolean option by name (GENERIC, NOTES, METASERVER); *on receives 0 or 1. */
QovStatus xoptbgt(const char* name, int64_t nameLen, int32_t* on);
QovStatus xoptbst(const char* name, int64_t nameLen, int32_t on);
/*
** Character option by name (DEBUG, INTERVALDS, METAREPOSITORY, FMTSEARCH):
** *value points at the host's text (not NUL-terminated; valid until the
** option is set again), *valueLen receives its length.
*/
QovStatus xoptcgt(const char* name, int64_t nameLen, const char** value, int64_t* valueLen);
QovStatus xoptcst(const char* name, int64_t nameLen, const char* value, int64_t valueLen);
/* Integer option by name (LINESIZE, PAGESIZE). */
QovStatus xoptigt(const char* name, int64_t nameLen, int64_t* value);
/*
** System options by number, or by name when name is not null: character
** value into buf, blank-padded to cap (QOV_S_TOOSMALL and the needed length
** in *valueLen when it does not fit); numeric value as a double; a
** pointer-sized value.
*/
QovStatus xyrcgef(int32_t number, const char* name, int64_t nameLen, char* buf, int64_t cap,
                  int64_t* valueLen);
QovStatus xyrngef(int32_t number, const char* name, int64_t nameLen, double* value);
QovStatus xyrn6gf(int32_t number, const char* name, int64_t nameLen, int64_t* value);

/*
** A character option by name with its kind word (flags as the caller's
** request; 0x301 for the method compiler's library list): the value as
** xyrcgef gives it, and a kind word whose high byte is the kind code (1 for
** a character option of the session; 14 is the host's list kind).
*/
QovStatus xyrcgefk(const char* name, int64_t nameLen, uint32_t flags, char* buf, int64_t cap,
                   int64_t* valueLen, uint32_t* kindWord);
inline constexpr uint32_t QOVS_OPTKIND_TEXT = 1;   /* kind code of a plain text value */
inline constexpr uint32_t QOVS_OPTKIND_LIST = 14;  /* kind code of a parenthesised list */

/*
** The host's token reader over a text cursor: skips blanks, then gives the
** next token (a quoted string with its quotes and doubled quotes, a word of
** non-blank, non-quote bytes) and its kind: 0 a word or string, 0x6010 a
** string without its closing quote (the rest of the text), 0x6011 the end.
** *cursor advances past the token.
*/
inline constexpr int32_t QOVS_TOKEN_WORD     = 0;
inline constexpr int32_t QOVS_TOKEN_OPEN     = 0x6010;
inline constexpr int32_t QOVS_TOKEN_END      = 0x6011;
int32_t wyrgttk(const char** cursor, const char* end, const char** token, int32_t* tokenLen);

/*
** A host token stack: the tokens of an option text in their order, which
** the host's option-taking services (a library assignment, xhlasnk) read.
** wytkmak makes an empty stack (null without memory); wytkini pushes the
** tokens of text (len bytes; below 0: NUL-terminated) after any it holds,
** QOV_S_BADARG for a string without its closing quote (nothing pushed);
** wytkcnt gives the tokens held; wytktxt the text from the first token to
** the last, as written (null and 0 when the stack is empty; valid until the
** next push or the free); wytkfre frees the stack and everything it holds.
*/
struct QovsTokenStack;
QovsTokenStack* wytkmak(void);
QovStatus       wytkini(QovsTokenStack* stack, const char* text, int64_t len);
int32_t         wytkcnt(const QovsTokenStack* stack);
const char*     wytktxt(const QovsTokenStack* stack, int64_t* len);
void            wytkfre(QovsTokenStack* stack);

/*
** The lockdown service: the kernel's name/value entry "QOVLOCKDOWN.HANDLE"
** (value type 5) holds a pointer to this record when a lockdown is set up;
** absent, nothing is locked down.
*/
inline constexpr const wchar_t* QOVS_LOCKDOWN_NAME = L"QOVLOCKDOWN.HANDLE";
struct QovsLockdown {
    void* self;                                              /* the service's own data */
    int32_t (*inForce)(QovsLockdown* l);                     /* non-zero: lockdown in force */
    int32_t (*checkFeature)(QovsLockdown* l, const char* name, int32_t len); /* 0: allowed */
    /* The allow list of a kind: 0 with *count and the wide text (not terminated) and its length. */
    QovStatus (*allowList)(QovsLockdown* l, int32_t kind, int32_t* count, const QOVChar** text, int64_t* len);
};
/* The lockdown service of the kernel, or null when none is installed. */
QovsLockdown* qovsLockdown(void);

/* Numbers of the system options (xyrcgef, xyrngef, xyrn6gf). */
inline constexpr int32_t QOVS_OPT_THREADS    = 101;   /* numeric: threading on (1) or off (0) */
inline constexpr int32_t QOVS_OPT_CPUCOUNT   = 102;   /* numeric: processors to use */
inline constexpr int32_t QOVS_OPT_LINESIZE   = 103;   /* numeric */
inline constexpr int32_t QOVS_OPT_PAGESIZE   = 104;   /* numeric */
inline constexpr int32_t QOVS_OPT_PROTOLIBS  = 105;   /* character */
inline constexpr int32_t QOVS_OPT_SQLGEN     = 4549;  /* character: NONE, DBMS, DBMUST, ALL */

/* ----------------------------------------------- Host and macro variables */

/*
** Host variable name (SET in the session program, else the setting
** "OSENV.<name>") into buf. *valueLen receives the value's length; when it
** exceeds cap nothing is copied and QOV_S_TOOSMALL is returned with the
** needed length. QOVS_S_NOVARIABLE (length 0) when it is not set.
*/
QovStatus wzosvar(const char* name, int64_t nameLen, char* buf, int64_t cap, int64_t* valueLen);

/*
** Macro variables of the session. Names: 1 to 32 letters, digits or '_',
** not starting with a digit, case-blind. The anchor and flags arguments are
** accepted as callers pass them (anchor may be null; flags 0x4c).
** xjsymgn: the numeric value (NaN-coded missing values pass as they are);
** QOVS_S_NOVARIABLE when it does not exist, QOVS_S_OPTIONTYPE when it holds text.
** xjsymgc: a copy of the text (numeric values as shortest decimal text),
** freed with xjsymfr.
*/
QovStatus xjsymgn(void* anchor, const char* name, int64_t nameLen, double* value, int32_t flags,
                  int32_t reserved);
QovStatus xjsymgc(void* anchor, const char* name, int64_t nameLen, char** value,
                  int64_t* valueLen, int32_t flags, int32_t reserved);
void      xjsymfr(char* value);
QovStatus xjsympn(void* anchor, const char* name, int64_t nameLen, double value, int32_t flags,
                  int32_t reserved);
/* Set a macro variable through a run environment (null: the session's); flag 0 or 4, and 1. */
QovStatus xyrnset(void* runEnv, const char* name, int64_t nameLen, double value, int32_t flag);
QovStatus xyrcset(void* runEnv, const char* name, int64_t nameLen, const char* text,
                  int64_t textLen, int32_t flag);

/*
** The identity of the process's real user, from the system's user
** database (never from the environment): the user's name, then the name of
** every group the user belongs to (the primary group first), each ended by
** a NUL, into buf. *len receives the bytes used (the NULs included) and
** *count the names (1 + the groups). A group without a name is left out.
** QOV_S_TOOSMALL (with the length needed) when cap is too small,
** QOVS_S_NOVARIABLE when the database has no entry for the user,
** QOV_S_BADARG for a null argument.
*/
QovStatus qovs_user_identity(char* buf, int64_t cap, int64_t* len, int32_t* count);

/* ---------------------------------------------------- Messages and routes */

/*
** Host message of group and number. argFormat (printf style, may be null)
** describes the arguments that follow; the message is recorded with group,
** number and the formatted arguments, and written to the log with the host's
** text for that number (or a neutral text naming group and number).
*/
QovStatus xpmlog(int32_t group, int32_t number, const char* argFormat, ...);

/* Routes: xpopen opens the print route of task; xpoutl fills the output-line value. */
QovStatus xpopen(QovsTask* task);
QovStatus xpoutl(QovsTask* task, uint64_t* outputLine);
void*     xpprnl(int32_t which);   /* print route (which = 0) */
void*     xplogl(int32_t which);   /* log route (which = 0) */
void*     xpmsgl(int32_t which);   /* message route (which = 0) */
/*
** Select the route xpsout writes to: route when not null, else by code:
** -1 log, -2 print, -3 capture, 0 the one selected before the last change.
** Returns the code of the route selected before. While the capture is
** selected every line for the log or the print output (xpmlog's included)
** is kept instead of shown; selecting it afresh empties what was kept.
*/
int32_t   xpselec(void* route, int32_t which);
/*
** The session's log callback: while one is installed every line bound for
** the log (xpmlog's, xpslog's, the host routines' own notes) goes to it, as
** its level (0 plain, 2 note, 3 warning, 4 error) and text, instead of to
** the log; it must not write to the log itself. xplogcb installs cb (null:
** the lines go to the log again) and gives the one installed before in
** *before (may be null), so a caller can put it back.
*/
typedef void (*QovsLogCallback)(int32_t level, const char* text, int64_t len);
QovStatus xplogcb(QovsLogCallback cb, QovsLogCallback* before);
/*
** The lines kept by the last capture, each its level digit (0 plain, 2
** note, 3 warning, 4 error), its text and '\n'; valid until the next
** capture. *len (may be null) gets the bytes.
*/
const char* xpcaptured(int64_t* len);

/*
** Writers, printf-like with the host's extensions: "%1z" "%2z" "%3z" give
** the error, warning and note prefixes, "%n" a new line ("%n" never reaches
** the C formatter). Each call writes whole lines.
*/
QovStatus xpslog(const char* format, ...);                     /* to the log */
QovStatus xpsout(const char* format, ...);                     /* to the selected route */
QovStatus xpsnlog(QovsTask* target, const char* format, ...);  /* to target's log */
QovStatus xpsnprn(QovsTask* target, const char* format, ...);  /* to target's print output */
QovStatus xppage(QovsTask* target, const char* format, ...);   /* page line of the print output */
QovStatus xprrlog(QovStatus status);                           /* the host's text of a status */
QovStatus xebug(const char* format, ...);                      /* debug line (shown with DEBUG set) */
/* Report an internal error (a programming error of component) with its text to the log. */
void      wynever(const char* text, const char* component);

/* Bytes of the xpslstv work buffer. */
inline constexpr int32_t QOVS_LINE_BUFFER = 5000;
/*
** Host message tables (table, number), texts in the host format above.
** wkread: the unformatted text (host-owned, not NUL-terminated) and its
** length; QOVS_S_NOVARIABLE (null text) when the table has no such number.
** xpmpstr: the message formatted with ap into buf (NUL-terminated, cut to
** cap - 1 with QOV_S_TOOSMALL); *len receives the full length.
*/
QovStatus wkread(int32_t table, int32_t number, const char** text, int64_t* len);
QovStatus xpmpstr(char* buf, int64_t cap, int64_t* len, int32_t table, int32_t number, va_list ap);
/*
** The current output line: xpslf (xpslfv) formats onto its end, xpslfill
** pads it with blanks to the line size (option LINESIZE), xpoflsh writes
** it to the selected route and starts a new one.
*/
QovStatus xpslf(const char* format, ...);
QovStatus xpslfv(const char* format, va_list ap);
QovStatus xpslfill(void);
QovStatus xpoflsh(void);
/* Format into a work buffer of QOVS_LINE_BUFFER bytes (cut, NUL-terminated); *len its length. */
QovStatus xpslstv(char* buf, int64_t* len, const char* format, va_list ap);

/* Journal for a procedure module, named name; its lines go to the default journal's sinks too. */
QovStatus wrjnlc(const char* name, int64_t nameLen, QOVJournal** out);

/* ---------------------------------------------------------- Task resources */

typedef void (*QovsCleanup)(void* value);

/* Create a resource of the current task with a clean-up routine (run at wtrsdel or step end). */
QovStatus wtrscrt(QovsTask* task, QovsCleanup cleanup, void** resource);
QovStatus wtrsset(void* resource, void* value);
/* Delete a resource: its clean-up routine runs with its value when the value is set. */
QovStatus wtrsdel(void* resource);
/* Give a resource a name of kind (1 resource, 2 named object); names are case-sensitive. */
QovStatus xytnsl(QovsTask* task, void* resource, const char* name, int64_t nameLen, int32_t kind);
/*
** Look a name of kind up: *resource receives the resource, *value its value
** (either may be null). QOVS_S_NONAME when there is none.
*/
QovStatus xytngl(QovsTask* task, const char* name, int64_t nameLen, int32_t kind,
                 void** resource, void** value);

/* ----------------------------------------------------- Names, time, numbers */

/* Most levels of a name that znamdiv splits. */
inline constexpr int32_t QOVS_NAME_LEVELS = 4;

/* The parts of a split name, in order; texts point into the name. */
struct QovsNameParts {
    int32_t     levels;                   /* 1 to QOVS_NAME_LEVELS */
    const char* part[QOVS_NAME_LEVELS];   /* first character of each part */
    int32_t     len[QOVS_NAME_LEVELS];    /* length of each part */
};

/*
** Split a name of one to four levels at its periods ("member",
** "lib.member", "lib.member.model"); blanks around the whole name are
** ignored, part lengths are not checked here. QOVS_S_BADNAME for an empty
** name, an empty part or more than four levels (out left as it was).
*/
QovStatus znamdiv(const char* name, int64_t len, QovsNameParts* out);
/* The host's own help and map libraries (librefs of 8 characters): environments never store them. */
inline constexpr const char* const QOVS_SYSTEM_LIBREFS[5] = {"HOSTHELP", "HOSTMAPS", "MAPDATA ", "MAPGEO  ", "HOSTUSER"};
/* Seconds since local midnight, with the fraction of the second. */
double    ztime(void);
/*
** Write value right-aligned into a field of width (1..32) characters, with
** as many significant digits as fit; "." for a missing value, asterisks
** when even one digit does not fit. Not NUL-terminated.
*/
QovStatus wzfmff(double value, int32_t width, char* out);
/* zfmb flag: the text begins at out[0] and is not padded. */
inline constexpr int32_t QOVS_ZFMB_LEFT = 0x10;
/*
** The host's best-notation number formatter: value in width (1..32)
** columns with the fewest significant digits (at most 17) that read back
** as the same double, in plain notation when that fits the width and in
** exponent notation ("-2.5e+300") otherwise; when neither fits, as many
** digits as fit; asterisks when not even one does. "." for a value that is
** not a finite number. Right-aligned and blank-padded to width; with
** QOVS_ZFMB_LEFT the text begins at out[0] unpadded. *len (may be null)
** receives the bytes written. Not NUL-terminated. QOV_S_BADARG for a null
** out, a width outside 1..32 or an unknown flag.
*/
QovStatus zfmb(double value, int32_t width, int32_t flags, char* out, int32_t* len);
/* Current date-time: seconds since 1960-01-01 00:00 local time. */
double    wzdttme(void);
/* The number a text spells (blanks around allowed); the standard missing value otherwise. */
double    wzrlchr(const char* text, int32_t len);
/* Turn the 8-byte double at value into the host's index form in place (-0 becomes 0). */
void      wzcsdbl(void* value);
/* The host anchor (global control block) of the session, or null. */
void*     xalanch(void);
/*
** Text of host message group/number (not NUL-terminated) into buf; *len
** receives its length. QOV_S_TOOSMALL when cap is too small (nothing
** copied), QOVS_S_NOVARIABLE when the host has no text for the number.
*/
QovStatus xpmstr(int32_t group, int32_t number, char* buf, int64_t cap, int64_t* len);
/*
** Format like xpsout into buf (NUL-terminated); *len receives the length
** without the NUL. QOV_S_TOOSMALL (with the length needed) when it does not fit.
*/
QovStatus xpsstr(char* buf, int64_t cap, int64_t* len, const char* format, ...);
/*
** Format like xpsstr onto the end of the text in buf: *len is its length
** before and after. A text that would not fit with its NUL (cap bytes)
** leaves buf and *len as they were: QOV_S_TOOSMALL, never a cut text.
*/
QovStatus xpslstr(char* buf, int64_t cap, int64_t* len, const char* format, ...);
/* len bytes of text (-1: NUL-terminated) to the log as they stand, one line per new line. */
QovStatus xpsllog(const char* text, int64_t len);
/* Flush what the log and the output hold so far (messages reach them as they are written). */
QovStatus xpmflsh(void);

/* ------------------------------------------------ Files and file references */

/*
** Member existence record (120 bytes): libref 0-7, name length int16 at
** 48 (at most 32), name 50-81, member type 82-89 (blank-padded).
*/
struct QovsMemberExist {
    char    libref[8];        /* 0 */
    uint8_t reserved8[40];    /* 8 */
    int16_t nameLen;          /* 48 */
    char    name[32];         /* 50 */
    char    memberType[8];    /* 82 */
    uint8_t reserved90[30];   /* 90 */
};
static_assert(sizeof(QovsMemberExist) == 120);
static_assert(offsetof(QovsMemberExist, nameLen) == 48);
static_assert(offsetof(QovsMemberExist, memberType) == 82);

/* 0 when the member exists, QOVS_S_NOFILE when not, QOVS_S_NOTASSIGNED for an unknown libref. */
QovStatus xdfxst2(const QovsMemberExist* rec);
/*
** Copy member from (libref, name, member type) to the member to (its
** index file too for data members), replacing the target only once the
** copy is complete. mode and reserved are accepted as callers pass them.
** 0, or a table status (XO_S_MISSING when the source file does not exist).
*/
int32_t   zutcopy(const QovsMemberExist* from, const QovsMemberExist* to, int32_t mode, int32_t reserved);

/*
** File information block (at least 512 bytes, zero-filled by the caller):
** 0 size in bytes, 8 kind (1 file, 2 directory), 12 path length, 16 path
** (host-owned, valid while the reference is assigned), 64 last-modified
** date-time (seconds since 1960-01-01, local time).
*/
struct QovsFileInfo {
    int64_t size;             /* 0 */
    int32_t kind;             /* 8 */
    int32_t pathLen;          /* 12 */
    const char* path;         /* 16 */
    uint8_t reserved24[40];   /* 24 */
    double  modified;         /* 64 */
    uint8_t reserved72[440];  /* 72 */
};
static_assert(sizeof(QovsFileInfo) == 512);
static_assert(offsetof(QovsFileInfo, modified) == 64);

/*
** Assign a file reference (8 characters, blank-padded; 8 blanks: the host
** chooses one and writes it back into ref) to a path. device: null, blanks
** or "DISK    ". The path need not exist.
*/
QovStatus xxrasgn(char* ref, const char* device, const char* path, int64_t pathLen);
QovStatus xxrdasg(const char* ref);
/* 0 when the referenced file or directory exists, QOVS_S_NOFILE otherwise. */
QovStatus xxrexsp(const char* ref);
/* Information of the referenced file (options 0, context, block size >= 512). */
QovStatus xxrinfo(uint32_t options, const char* ref, void* context, int32_t blockSize,
                  QovsFileInfo* info);
/* Delete the referenced file (not a directory). */
QovStatus xxrdele(const char* ref);
/* Directory walk of a reference: entries in name order, "." and ".." included. */
QovStatus xxrdopn(const char* ref, void** dir);
/* Next entry name into buf; QOVS_S_NOMORE at the end; QOV_S_TOOSMALL with the needed length. */
QovStatus xxdnext(void* dir, char* buf, int64_t cap, int64_t* nameLen);
QovStatus xxdclos(void* dir);
/*
** Join directory and name with one '/' into out (capacity cap, NUL-terminated);
** with a member kind (8 characters such as "YXU7BDAT", or null) the name is
** lower-cased and the kind's lower-case text added as extension.
*/
QovStatus xxname(const char* dir, int64_t dirLen, const char* name, int64_t nameLen,
                 const char* kind, char* out, int64_t cap, int64_t* outLen);
/* Split path into parent directory and last name (NUL-terminated outputs). */
QovStatus xxname2(const char* path, int64_t pathLen, char* parent, int64_t parentCap,
                  int64_t* parentLen, char* last, int64_t lastCap, int64_t* lastLen);
/* Create directory parent/name (mode 0700); device "DISK" padded to 8 or null. */
QovStatus xxmkdir(const char* parent, int64_t parentLen, const char* name, int64_t nameLen,
                  const char* device);
/*
** Rename from to to (replaces a file of that name, as rename(2) does). A
** rename that fails writes note QOVS_MSG_RENAME (the two paths and the
** reason) to the log, or to the log callback installed.
*/
QovStatus xxrenam(const char* from, int64_t fromLen, const char* to, int64_t toLen);
/* Remove a file, a symbolic link itself, or an empty directory. Never follows a link. */
QovStatus wxremov(const char* path, int64_t pathLen);
/* Deassign the file references submitted code assigned (level 999: all of them). */
QovStatus xfrdel(int32_t level);

/* ------------------------------------------- Session encoding and formats */

/* Longest client text of the client record and longest encoding name. */
inline constexpr int32_t QOVS_CLIENT_TEXT_MAX = 20;
inline constexpr int32_t QOVS_ENCODING_NAME_MAX = 12;
/* Encoding number wztxcnm reads as "the session's encoding". */
inline constexpr int32_t QOVS_ENC_SESSION = -1;

/* The session's client record (wztxgcli). */
struct QovsClientRecord {
    int32_t code;                          /* 0: client code, 0 when the session has no client */
    int32_t textLen;                       /* 4: characters in text, 0..20 */
    QOVChar text[QOVS_CLIENT_TEXT_MAX];    /* 8: client text, not NUL-terminated */
};
static_assert(offsetof(QovsClientRecord, text) == 8);

/*
** Copy the session's client record into *out. A session that was given no
** client (qovs_session_set_client), and a process without a session, have
** code 0 and an empty text. QOV_S_BADARG when out is null.
*/
QovStatus wztxgcli(QovsClientRecord* out);

/*
** Name of encoding number encoding (at most 12 characters, not
** NUL-terminated) into name; *nameLen receives its length. With
** QOVS_ENC_SESSION the session's encoding is named: the integer setting
** "QOVNLS.QEL_SESSION_CEI", else the language service's session encoding.
** QOV_S_TOOSMALL with the needed length when cap is too small (nothing is
** copied); QOV_S_BADARG for a number the language service does not know or
** one without a session name; QOV_S_NOLANG without a session or language
** service.
*/
QovStatus wztxcnm(int32_t encoding, char* name, int64_t cap, int64_t* nameLen);

/* Longest locale name wztxgrlh hands out, in wide characters. */
inline constexpr int32_t QOVS_LOCALE_NAME_MAX = 60;

/*
** The session's locale object (the kernel's default locale) into *out:
** its name is a NUL-terminated wide text of at most QOVS_LOCALE_NAME_MAX
** characters (a longer name is cut there by the caller). QOV_S_NOLANG
** without a session or locale; QOV_S_BADARG when out is null.
*/
QovStatus wztxgrlh(const QOVLocale** out);

/* ------------------------------------------------ Session block, modules */

/*
** The session block: slots that live as long as the session and are shared
** by every procedure run in it.
*/
struct QovsSessionBlock {
    uint32_t tag;             /* 0: 'sblk' */
    uint32_t reserved;
    void*    bridge;          /* 8: the host bridge record (qov/grid.h), or null; made by the client */
    int64_t  gridValue;       /* 16: the session's grid value; the client clears it before it
                                 builds a node list, and nothing else uses it */
    QovsHostPool* pool;       /* 24: the session's pool: blocks freed when the session ends */
};
static_assert(offsetof(QovsSessionBlock, bridge) == 8);
static_assert(offsetof(QovsSessionBlock, gridValue) == 16);
static_assert(offsetof(QovsSessionBlock, pool) == 24);

/* The session block of this process's session, or null without a session. */
QovsSessionBlock* wsesblk(void);

/*
** Load the host module called name (1 to 32 letters, digits or '_'): one
** of the host's own modules (the grid bridge "qovgbridge"), else
** lib<name>.so from the extension search path. *module receives a handle
** that stays valid until the session ends. QOVS_S_NOLIBRARY when there is
** no such module, QOVS_S_BADNAME for a malformed name.
*/
QovStatus wiloadv(const char* name, int64_t nameLen, void** module);
/*
** The entry called entry of a module that wiloadv loaded into *fn.
** QOVS_S_NONAME when the module has no such entry.
*/
QovStatus viidb2g(void* module, const char* entry, int64_t entryLen, void** fn);

/*
** Split a format text ("COMMA12.2", "$CHAR8.", "DATE9.", "BEST12", "8.2")
** into its name, width and decimals. Blanks around the text are ignored.
** The name ('$' for a character format, then letters, digits and '_', at
** most 32 characters, its trailing digits being the width) is written
** blank-padded over all nameCap bytes of name; a width or decimals that the
** text does not give is -1. QOVS_S_BADNAME for any other character or a
** name longer than 32, QOVS_S_BADVALUE for a number above 32767,
** QOV_S_TOOSMALL when the name does not fit in nameCap, QOV_S_BADARG for a
** null argument. On failure the outputs are left as they were.
*/
QovStatus zspltfm(const char* text, int64_t textLen, char* name, int64_t nameCap, int32_t* width,
                  int32_t* decimals);

/* --------------------------------------------------- Code submission */

/*
** Run environment: a token stream on which the language processor runs
** submitted text. Order of use: xytrcrt, xalinit, xalbufs (one or more),
** xalstup, vtrcset(1), xalproc, vtrcset(0, previous), xalstat, xalterm,
** xytrdel. Submitted text is read by the session-program interpreter: only
** the statements LIBRARY, OPTIONS, SET and LET; every name and value in them
** is data. A text may instead be exactly one call of the environment save
** macros %jqx_eds_save_env(...) or %jqx_eds_save_env_child(...), merged
** natively (RSKEDS_STATUS 0 on success). Any other statement fails at
** xalstup with QOVS_S_STATEMENT.
*/
QovStatus xytrcrt(int32_t kind, QovsTask* task, const char* name, int64_t nameLen,
                  int32_t lineLen, void** runEnv);
QovStatus xalinit(void* runEnv);              /* QOVS_S_INITIALISED when it already was */
QovStatus xalbufs(void* runEnv, const char* text, int64_t len); /* appends; lines checked */
QovStatus xalstup(void* runEnv);              /* checks the statements; a refused text is dropped */
/* mode 1: make runEnv current, *previous receives the one before; mode 0: make runEnv current again. */
QovStatus vtrcset(int32_t mode, void* runEnv, void** previous);
QovStatus xalproc(void* runEnv);              /* runs the set-up statements; runEnv must be current */
QovStatus xalstat(void* runEnv, int32_t* completion); /* 0 ran, negative failed, 1 not run */
QovStatus xalterm(void* runEnv);
QovStatus xytrdel(void* runEnv);

}  // extern "C"

/* ------------------------------------------------------ Session (host side) */

namespace qovh {

/* Thrown by xexit after the exit handlers ran; caught only by the supervisor. */
struct StepEnd {
    int32_t code;             /* the step's return code */
    int64_t detail;           /* xexit's detail, passed through */
};

}  // namespace qovh

extern "C" {

/* How a session is set up; zero means the defaults. */
struct QovsSessionConfig {
    const char* logPath;      /* log file written besides standard output, or null */
    int32_t quiet;            /* 1: nothing to standard output; the session keeps every line and message for its caller (tests) */
    int32_t reserved;
};

/* Create the session of this process on kernel h (one at a time); null on failure. */
QovsSession* qovs_session_create(QOVHandle* h, const QovsSessionConfig* cfg);
void         qovs_session_destroy(QovsSession* s);
/*
** Relative file and directory names of the program's host statements are
** taken from dir (absolute), the program's directory; the host variable
** PROGRAMDIR holds it.
*/
QovStatus    qovs_session_set_directory(QovsSession* s, const char* dir);
/* Write one plain line to standard output and the log file, as the session's own lines go. */
QovStatus    qovs_session_log(QovsSession* s, const char* line);
/* Map a procedure keyword (upper case) to a library name (lib<name>.so on the search path). */
QovStatus    qovs_session_map_procedure(QovsSession* s, const char* keyword, const char* library);
/*
** Run a session program: host statements in order, procedure steps through
** their libraries. *highestRc receives the highest step return code (3000
** when a host statement failed). Returns 0, or the status of a syntax error
** that stopped the program.
*/
QovStatus    qovs_session_run(QovsSession* s, const char* text, int64_t len, int32_t* highestRc);
/* The source text of the running step (keyword statement to QUIT), for the parser. */
QovStatus    qovs_step_source(QovsTask* task, const char** text, int64_t* len);
/*
** Librefs and WORK are those of the table services (qov/tables.h: xhlasn2,
** xhlinf2, xhlnxt2, xhldas2): the session starts the services when it is
** created, unless the host started them already, and ends what it started.
*/
/*
** Give the session the client record wztxgcli hands out: code and a text of
** at most QOVS_CLIENT_TEXT_MAX characters (QOV_S_BADARG when longer, or
** for a null session or a null text with a positive length).
*/
QovStatus    qovs_session_set_client(QovsSession* s, int32_t code, const QOVChar* text, int64_t len);
/* The session of this process, or null. */
QovsSession* qovs_session_current(void);

/* ---------------------------------------------- CSV import for the host's own writers */

/* A column a CSV import declares. */
struct QovsCsvColumn {
    const char* name;         /* column name */
    int32_t numeric;          /* 1 numeric, 0 character */
    int32_t length;           /* bytes of a character column (1..32767), 8 for numeric */
    int32_t required;         /* a field may not be empty or blank (nor a missing value) */
};

/* One CSV import: the file into the table with the declared columns. */
struct QovsCsvImport {
    const char* table;                 /* "libref.member" */
    const char* file;                  /* as the user wrote it: relative to the program's directory */
    const QovsCsvColumn* columns;      /* declared columns */
    int32_t count;                     /* their count */
    int32_t declaredOnly;              /* 1: a header column the list does not name is refused */
    int32_t quiet;                     /* 1: no note of the import */
    int64_t rows;                      /* out: rows written */
};

/*
** Run the session's CSV import (the rules of IMPORT TABLE) for the host's
** own writers: a bad field is reported naming the file, line and column,
** and the table lands whole or keeps what it held. 0 or the status.
*/
QovStatus qovs_csv_import(QovsCsvImport* request);
/* Write host message number of group 990 with its argument text. */
QovStatus qovs_host_message(int32_t number, const char* args);

/* What IMPORT ENVIRONMENT hands the environment writer. */
struct QovsEnvImport {
    const char* libref;       /* library of the environment, upper case */
    const char* name;         /* environment name as written */
    const char* folder;       /* the folder of CSV files, as the user wrote it */
    const char* folderPath;   /* and as the system opens it */
    const char* methods;      /* method-source file as written, or null */
    const char* methodsPath;  /* and as the system opens it, or null */
    const char* const* engineFunctions; /* the engine's function names a method may call, or null: not known */
    int32_t engineFunctionCount;
};
/*
** The environment writer of a session, called by IMPORT ENVIRONMENT inside a
** step of its own with the session's global and process anchors; 0 when the
** environment was written, else a status after its messages.
*/
typedef QovStatus (*QovsEnvImportFn)(void* globalAnchor, void* processAnchor, const QovsEnvImport* request);
/* Give the session its environment writer (null: IMPORT ENVIRONMENT is refused). */
QovStatus qovs_session_set_env_import(QovsSession* s, QovsEnvImportFn writer);
/*
** Give the session the names of the engine's functions a method may call (copied; count 0 or null
** names: not known, and the import then refuses no call it cannot resolve).
*/
QovStatus qovs_session_set_engine_functions(QovsSession* s, const char* const* names, int32_t count);

}  // extern "C"
