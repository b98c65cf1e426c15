/*
** The host method compiler's environment face (routine vector 148
** "YXUCMPA "): the 3304-byte compiler record, the statement parse of method
** source with a grammar the environment supplies, the host statements,
** labels, symbols and token stream it keeps, and the calls back into the
** environment at every action point. Implemented in host/compiler/cmpa.cpp;
** the method store of environment/ is its caller and its callee.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/parser.h"
#include "qov/sup.h"

extern "C" {

/* The vector's identifier (version 7, vector 148) and name, for wiinstl. */
inline constexpr int32_t CMPA_VECTOR_ID = (7 << 16) | 148;
inline constexpr char CMPA_VECTOR_NAME[] = "YXUCMPA ";

/* Statuses of the face. */
inline constexpr QovStatus CMPA_S_NOTINIT = 0x803FC5A1u; /* the record was not set up by cmpinit */
inline constexpr QovStatus CMPA_S_FRONTEND = 0x803FC5A3u; /* the front end refused a method's statements */
inline constexpr QovStatus CMPA_S_NOENTRY = 0x803FC5A2u; /* an old catalogue entry that no store holds */
inline constexpr QovStatus CMPA_S_NOOBJECT = 0x803FC5A4u; /* the compiler makes no host objects */

/*
** Host action kinds of the method-compile grammar. Kinds 70 and 71 are the
** environment's METHOD and BLOCK statements; every other kind is ours.
** "The lookahead" is the token that follows the action point.
*/
enum : int16_t {
    CMPA_ACT_OPTIONS   = 1,   /* begins the compile-options statement */
    CMPA_ACT_MATRIX    = 2,   /* begins an RSKMTRX statement */
    CMPA_ACT_SLOTS     = 3,   /* n: begins a statement that fills option slots (slots cleared) */
    CMPA_ACT_SLOTS_END = 4,   /* ends it */
    CMPA_ACT_LISTFLAG  = 5,   /* k: sets listing flag k (bit k of listFlags) */
    CMPA_ACT_VALUE     = 6,   /* k kind: the lookahead into slot k (kind 3 a name, 1 a number) */
    CMPA_ACT_APPEND    = 7,   /* k kind: the lookahead name appended to the model-name list */
    CMPA_ACT_MTRXNAME  = 16,  /* 1: the lookahead names the matrix */
    CMPA_ACT_RANGE     = 20,  /* lo [hi]: the lookahead number must be at least lo (and at most hi) */
    CMPA_ACT_MODE      = 30,  /* n: scanner mode; the method scanner has one mode, nothing switches */
    CMPA_ACT_BEGIN     = 41,  /* k: begins a host statement of kind k (CMPA_STMT_*) */
    CMPA_ACT_END       = 42,  /* ends the current host statement */
    CMPA_ACT_CALL      = 43,  /* 0: the current statement calls the label the lookahead holds */
    CMPA_ACT_SOURCE    = 46,  /* the lookahead is the ";": the statement's text goes to its host statement */
    CMPA_ACT_LANGUAGE  = 47,  /* the same, and the text is a statement of the language for the front end */
    CMPA_ACT_METHODEND = 48,  /* the front end reads the open method; names it does not know are declared */
    CMPA_ACT_MTRXPART  = 54,  /* k [v]: 5 name done, 6 the lookahead is a dimension, 8 v symmetry, 8 end */
    CMPA_ACT_OPTION    = 60,  /* k [v]: option k on (k < 100) or k - 100 off; 0 1 resets all */
    CMPA_ACT_CONSTANT  = 61,  /* 4: the lookahead is a constant of the matrix */
    CMPA_ACT_MTRXBEGIN = 62,  /* 0: a matrix declaration starts */
    CMPA_ACT_LABEL     = 67,  /* 1: the lookahead's text is a label defined at the current statement */
    CMPA_ACT_METHOD    = 70,  /* the environment's METHOD family */
    CMPA_ACT_BLOCK     = 71   /* the environment's BEGINBLOCK and ENDBLOCK */
};

/* Kinds of host statements (action 41). */
enum : int32_t {
    CMPA_STMT_TEXT     = 0,   /* source only (catalogue statements, RSKMTRX) */
    CMPA_STMT_LANGUAGE = 1,   /* a statement of the language */
    CMPA_STMT_JUMP     = 5,   /* a jump past a method: keyword "GOTO", target */
    CMPA_STMT_CALL     = 6,   /* a call of a label: target */
    CMPA_STMT_CLOSE    = 8,   /* the end of a method or a block */
    CMPA_STMT_LABEL    = 14   /* a label definition */
};

/* Host statement flags. */
inline constexpr uint8_t CMPA_STMT_OBFUSCATED = 0x20; /* its text is not shown */
inline constexpr uint8_t CMPA_STMT_NOLIST     = 0x40; /* no source listing */

/* One host statement of a compilation, in statement order. */
struct CmpStmt {
    CmpStmt*    next;         /* 0 */
    int32_t     kind;         /* 8: CMPA_STMT_* */
    uint8_t     flags;        /* 12: CMPA_STMT_OBFUSCATED, CMPA_STMT_NOLIST */
    uint8_t     reserved13[3];
    char        keyword[8];   /* 16: "GOTO" blank-padded for a jump, else blanks */
    const char* label;        /* 24: label defined here (NUL-terminated), or null */
    const char* target;       /* 32: jump or call target, or null */
    const char* text;         /* 40: the statement's source text with its ";", or null */
    int32_t     textLength;   /* 48 */
    int32_t     line;         /* 52: line of its first token in its source level */
    int32_t     ordinal;      /* 56: position among the statements with text, from 0 */
    int32_t     level;        /* 60: source level: 0 the compiled text, then pushed levels */
};
static_assert(offsetof(CmpStmt, label) == 24);
static_assert(offsetof(CmpStmt, text) == 40);
static_assert(sizeof(CmpStmt) == 64);

/* Symbol flags. */
inline constexpr uint8_t CMPA_SYM_INMETHOD = 0x20;  /* declared inside a method */
inline constexpr uint8_t CMPA_SYM_ARRAY    = 0x22;  /* marked as an array */
inline constexpr uint8_t CMPA_SYM_INPUT    = 0x01;  /* an input variable */
inline constexpr uint8_t CMPA_SYM_INTERMEDIATE = 0x04; /* an intermediate variable */

/* A host matrix descriptor (cmpmtrx). */
struct CmpMatrix {
    int32_t  dims;            /* 1 or 2 */
    int32_t  reserved;
    int64_t  rows;
    int64_t  cols;
    int64_t  count;           /* elements */
    double*  elements;        /* null: no element storage */
    char     elementType;     /* 'n' */
    uint8_t  symmetry;        /* RSKMTRX: 0 symmetric, 1 not, 3 other */
    uint8_t  reserved2[6];
    struct CmpSymbol* owner;  /* two-dimensional: the symbol */
};

/* A symbol of the compilation (symbol list or array list). */
struct CmpSymbol {
    CmpSymbol*  next;         /* 0 */
    const char* name;         /* 8: NUL-terminated, as declared */
    int32_t     length;       /* 16 */
    char        type1;        /* 20: 'v' scalar, 'm' matrix, 'a' array */
    char        type2;        /* 21: 'n' numeric, 'c' character */
    uint8_t     flags;        /* 22: CMPA_SYM_* */
    uint8_t     reserved23;
    int32_t     typeCode;     /* 24: 1 numeric, 2 character, 70 matrix, 60 array, 80 structure member */
    int32_t     reserved28;
    double*     value;        /* 32: value cell of a scalar (8 bytes), or null */
    CmpMatrix*  matrix;       /* 40: matrix descriptor, or null */
    CmpSymbol*  owner;        /* 48: structure instance of a member, or null */
    /* What a compiled model records of the symbol (type1 is its kind, type2 its type). */
    int16_t     subtype;      /* 56 */
    int16_t     status2;      /* 58: second status */
    uint8_t     status;       /* 60 */
    char        symClass;     /* 61: class character; 'a' a dynamic character value */
    int16_t     maxLag;       /* 62: largest lag */
    int32_t     nInit;        /* 64: number of initial values */
    int32_t     reserved68;
    int64_t     size;         /* 72: negative for a dynamic character value */
    uint64_t    maxChars;     /* 80: largest character length */
    uint8_t     flag[8];      /* 88: flag bytes; bit 0 of flag[2] of an array: a structure array */
    struct CmpSymDetails* details; /* 96: label, format, estimate, initial values, or null */
    struct CmpArrayInfo*  shape;   /* 104: array or matrix information, or null */
    struct CmpDynChar*    dynamic; /* 112: dynamic character value, or null */
    CmpSymbol** elements;     /* 120: element slots of an array (one per element), or null */
    const char* structName;   /* 128: structure type of a structure array, or null */
    struct CmpInformat*   informat; /* 136: informat record of a kind-'i' symbol, or null */
    double      literal;      /* 144: a numeric literal's value */
};
static_assert(offsetof(CmpSymbol, typeCode) == 24);
static_assert(offsetof(CmpSymbol, subtype) == 56);
static_assert(offsetof(CmpSymbol, details) == 96);

/* An estimate of a symbol. */
struct CmpEstimate {
    double  value, std, t, prob;
    int64_t n;
    int64_t date;
    char    type[8];          /* blank-padded */
};

/* Details of a symbol: texts in compiler memory, NUL-terminated. */
struct CmpSymDetails {
    char*          label;      /* or null */
    int32_t        labelLength;
    int32_t        formatLength;
    char*          format;     /* format or informat text, or null */
    void*          formatBinding; /* bound display format (cmpfmt_binding), or null */
    CmpEstimate*   estimate;   /* or null */
    void*          init;       /* initial values: doubles (type n) or text (type c) */
};

/* Element routine of a matrix: the address of element (row, col), both from 0. */
struct CmpArrayInfo;
typedef void* (*CmpMatElemFn)(const CmpSymbol* matrix, int64_t row, int64_t col);

/* Array or matrix information. */
struct CmpArrayInfo {
    int64_t      length;       /* bytes of one element */
    int32_t      nDim;
    uint8_t      dimFlags;     /* matrices: 0x80 first dimension has no stored size, down to 0x04 the sixth */
    char         elementType;  /* 'n', 'c' */
    char         matType;      /* matrices: 's', 'x' symmetric storage, 'n' full, others */
    uint8_t      reserved;
    int64_t      dimProd;
    int64_t      dims[6];      /* stored dimensions */
    int64_t      mults[5];
    CmpMatElemFn element;      /* matrices: cmpmats, cmpmatn or cmpmatc */
    CmpArrayInfo* threadCopies;/* matrices: copies for the context's thread slots 1.., or null */
    int32_t      threadCopyCount;
    int32_t      reserved2;
};

/* A dynamic character value (56 bytes). */
struct CmpDynChar {
    char*    buffer;
    int64_t  capacity;         /* bytes at buffer */
    int64_t  length;
    int64_t  maxLength;
    uint8_t  reserved[24];
};
static_assert(sizeof(CmpDynChar) == 56);

/* The informat record of a kind-'i' symbol. */
struct CmpInformat {
    const char* spec;          /* the informat as written */
    int32_t     length;        /* stored length (zldifmt) */
    int32_t     width;
};

/* A list of symbols made for a count. */
struct CmpSymList {
    CmpSymbol** symbols;
    int32_t     count;         /* symbols appended */
    int32_t     capacity;
};

struct CmpRecord;
struct QOVJournal;
struct QOVTranscoder;
struct ml_xml_parser;
struct QOVPool;

/*
** The compile context a compilation hands to the compiled-model symbol
** operations: the record (its symbols and memory), journal, error flag,
** transcoders, informat reader (text in the 4-byte encoding, 0 when read)
** and XML parser, and the thread slots that get copies of matrix
** information.
*/
struct CmpCompileContext {
    CmpRecord*      record;
    QOVJournal*     journal;
    QOVPool*        pool;          /* the XML parser's pool */
    int32_t         error;         /* set on a failure */
    int32_t         encoding;
    QOVTranscoder*  transcoders[2];
    int32_t (*informat)(void* arg, const char32_t* text, int32_t chars, double* value);
    void*           informatArg;
    ml_xml_parser*  parser;        /* made on first use, or null */
    int32_t         threads;       /* thread slots; matrix information is copied to slots 1.. */
    int32_t         reserved;
};

/* One item a risk-engine compilation works through (the record's itemTable). */
struct CmpItem {
    const char* methodName;   /* the item's method */
    int32_t     nameLength;
    char        kind;         /* its kind letter */
    uint8_t     reserved[3];
    int32_t     firstLine;    /* lines of the compiled text the item's source takes */
    int32_t     lastLine;
};

/* The compiler record; the environment reads and writes the fields named here. */
struct CmpRecord;

/* The token record of the lookahead handed to the environment's action entry. */
struct CmpTokenRecord {
    char*    text[3];         /* 0: three buffers: as written, as scanned, upper case for look-ups */
    uint16_t capacity;        /* 24: bytes of each buffer, the NUL included */
    uint16_t length;          /* 26: bytes of the text */
    int32_t  terminal;        /* 28: grammar terminal of the token */
};
static_assert(offsetof(CmpTokenRecord, capacity) == 24);

/* The action record: kind, argument count, arguments. */
struct CmpActionRecord {
    int16_t kind;
    int16_t count;
    int16_t args[8];
};

/* The error context handed to the error callback. */
struct CmpErrorContext {
    int64_t     position;     /* line * 256 + column */
    int32_t     code;         /* the compiler's error code; 0 none */
    int32_t     reserved;
    const char* text;         /* message text, or null */
};

typedef int32_t (*CmpActionFn)(void* ignored, CmpTokenRecord* token, CmpActionRecord* action,
                               CmpRecord* record);
typedef void (*CmpErrorFn)(CmpErrorContext* error, void* ignored, void* context);

/*
** The environment's entry points, which the compiler calls by their role:
** every action point, the end check, the catalogue list, the catalogue
** statements, and the declaration of names the front end finds undeclared.
** Unset entries are not called.
*/
struct CmpEnvEntries {
    QovParseControl* (*grammar)(void);                         /* the statement grammar (rskpars) */
    CmpActionFn action;                                        /* every action point */
    int32_t (*endCheck)(CmpRecord* record);                    /* after the last statement */
    void    (*liblist)(void* a, void* b, void* c, CmpRecord* record);  /* before the first */
    int32_t (*copyMethods)(CmpRecord* record);                 /* COPYMETHOD was given */
    int32_t (*convertMethods)(CmpRecord* record);              /* CONVERTMETHOD was given */
    int64_t (*deleteMethod)(CmpRecord* record, void* methodObject); /* DELETEMETHOD was given */
    CmpSymbol* (*declare)(const char* name, int32_t length, char type1, char type2, CmpRecord* record);
};

/* Host option slots of the catalogue statements: names split into levels. */
struct CmpSlot {
    int32_t set;              /* 1 when given */
    int32_t levels;           /* 1 to 3 (more: the count written) */
    char    level[3][33];     /* library, catalogue, member as written; empty levels are "" */
    double  number;           /* kind 1 */
};

struct CmpRecord {
    uint32_t        format;          /* 0: CMPA_RECORD_FORMAT after cmpinit */
    int32_t         mode;            /* 4: cmpinit's mode */
    void*           methodState;     /* 8: the environment's method compile state, or null */
    int32_t         returnCode;      /* 16: the compilation's return code */
    int32_t         errorStatus;     /* 20: the compiler session's error status */
    int32_t         obfuscate;       /* 24: the obfuscation option (0 or 1) */
    int32_t         checkBeforeWrite;/* 28: check methods before writing them */
    const char* const* catalogs;     /* 32: the catalogue list, texts "lib.cat" */
    int32_t         catalogCount;    /* 40 */
    int32_t         currentItem;     /* 44: 1-based current item of itemTable, 0 none */
    const char*     modelCatalog;    /* 48: model catalogue "lib.cat", or null */
    CmpItem*        itemTable;       /* 56: items a risk-engine compilation works through */
    void*           outputObject;    /* 64: listing output object, or null */
    CmpSymbol*      symbols;         /* 72: symbol list */
    CmpSymbol*      symbolsTail;     /* 80 */
    CmpSymbol*      arrays;          /* 88: array list */
    CmpSymbol*      arraysTail;      /* 96 */
    CmpStmt*        current;         /* 104: current host statement, or null */
    CmpStmt*        stmts;           /* 112: host statements in order */
    CmpStmt*        stmtsTail;       /* 120 */
    QovsHostPool*   pool;            /* 128: the compiler's pool (labels, texts, records) */
    const CmpEnvEntries* entries;    /* 136: the environment's entry points */
    CmpErrorFn      errorCallback;   /* 144 */
    void*           errorContext;    /* 152: handed to the error callback */
    uint32_t        listFlags;       /* 160: action 5 */
    uint32_t        options;         /* 164: action 60 */
    int32_t         constructDepth;  /* 168: open DO, SELECT, FUNCTION, SUBROUTINE */
    int32_t         compilerCreated; /* 172: set by the environment when it made the record */
    CmpSlot         slots[3];        /* 176: option slots 0 (unused), 1, 2 */
    uint8_t         hostState[3304 - 176 - 3 * sizeof(CmpSlot)]; /* the compiler's own */
};
static_assert(offsetof(CmpRecord, methodState) == 8);
static_assert(offsetof(CmpRecord, pool) == 128);
static_assert(offsetof(CmpRecord, slots) == 176);
static_assert(sizeof(CmpRecord) == 3304);

inline constexpr uint32_t CMPA_RECORD_FORMAT = 0x434D5041u;  /* "CMPA" */

/* cmpinit's parameter block: the record's status fields, the error callback. */
struct CmpInitParams {
    int32_t*    returnCode;       /* the record's returnCode */
    int32_t*    errorStatus;      /* the record's errorStatus */
    CmpErrorFn  errorCallback;
    void*       errorContext;
};

/*
** Sets up a zero-filled record: its pool (xmpoolc), the status fields the
** parameter block names, mode (1) and the error callback. 0, QOV_S_BADARG
** (the block names other fields) or QOV_S_NOMEM.
*/
QovStatus cmpinit(CmpRecord* record, const CmpInitParams* params, int32_t mode);
/* Finishes the set-up after cmpinit (the symbol lists); 0 or a status. */
QovStatus cmppy(CmpRecord* record);
/* Frees everything cmpinit and the compilations made; the record can be set up again. */
void      cmprelease(CmpRecord* record);
/* Zero-filled bytes from the record's pool; null: no memory. */
void*     cmpalloc(CmpRecord* record, uint64_t bytes);

/*
** Compiles text: the catalogue list (entries->liblist), one parse of the
** statements with the entries' grammar calling entries->action at every action
** point, the end check, then the catalogue statements given. 0, the first
** status of the parse, or CMPA_S_NOTINIT without a grammar; the outcome is returnCode and errorStatus.
*/
QovStatus cmpcomp(CmpRecord* record, const char* text, int64_t length);

/* 1 when a METHOD may begin here (no open DO, SELECT, FUNCTION, SUBROUTINE). */
int32_t cmpmthok(const CmpRecord* record);

/* Symbols: find (case-blind), declare with the type letters, matrices. */
CmpSymbol* cmpsyms(CmpRecord* record, const char* name, int32_t length);
CmpSymbol* cmpsymd(CmpRecord* record, const char* name, int32_t length, char type1, char type2);
QovStatus  cmpmtrx(CmpRecord* record, CmpSymbol* symbol, int32_t dims, int64_t rows, int64_t cols,
                   int64_t count, double* elements);
/*
** Symbols of compiled models: find by name and kind (cmpsymk; literals are
** never found), define with kind, type and subtype (cmpsymdx; an existing
** symbol of the name is returned as it is), details and estimate made when
** missing (cmpsymi, cmpsyme), numeric and character literals (cmplit,
** cmplitc), a list made for a count and appended to (cmplsta, cmplst), a
** template of a name under a prefix (cmpsymp: the symbol named the prefix
** followed by the name), array or matrix information made when missing (cmparay; a matrix
** also gets its descriptor), a host object for a type-'o' symbol (cmpdnary),
** and one block of compiler memory given back (cmpfree).
*/
CmpSymbol*     cmpsymk(CmpRecord* record, const char* name, int32_t length, char kind);
CmpSymbol*     cmpsymdx(CmpRecord* record, const char* name, int32_t length, char kind, char type, int16_t subtype);
CmpSymDetails* cmpsymi(CmpRecord* record, CmpSymbol* symbol);
CmpEstimate*   cmpsyme(CmpRecord* record, CmpSymbol* symbol);
CmpSymbol*     cmplit(CmpRecord* record, double value);
CmpSymbol*     cmplitc(CmpRecord* record, const char* text, int32_t length);
CmpSymList*    cmplsta(CmpRecord* record, int32_t count);
QovStatus      cmplst(CmpRecord* record, CmpSymList* list, CmpSymbol* symbol);
CmpSymbol*     cmpsymp(CmpRecord* record, const char* prefix, const char* name, int32_t length);
CmpArrayInfo*  cmparay(CmpRecord* record, CmpSymbol* symbol);
QovStatus      cmpdnary(CmpRecord* record, CmpSymbol* symbol);
void           cmpfree(CmpRecord* record, void* block, uint64_t bytes);
/* Matrix element routines: symmetric storage ('s', 'x'), full numeric, character. */
void* cmpmats(const CmpSymbol* matrix, int64_t row, int64_t col);
void* cmpmatn(const CmpSymbol* matrix, int64_t row, int64_t col);
void* cmpmatc(const CmpSymbol* matrix, int64_t row, int64_t col);

/* A structure type with one member (name, then the member's name): its symbol, or null. */
CmpSymbol* cmpinss(CmpRecord* record, const char* name, int32_t length, const char* member, int32_t memberLength);
/* An instance of a structure type: the symbol of its member, or null. */
CmpSymbol* cmpstri(CmpRecord* record, CmpSymbol* type, const char* name, int32_t length);

/*
** The statements from the one that defines label begin to the one that
** defines label end, both included: *first and *last (walk with next; the
** statements with text are the source lines). 0, or QOV_S_EOD when a label
** is not defined.
*/
QovStatus cmplsrc(const CmpRecord* record, const char* begin, const char* end, CmpStmt** first,
                  CmpStmt** last);

/*
** The host's action handler: every kind of the grammar but 70 and 71. The
** environment's action entry chains to it.
*/
int32_t cmphact(void* ignored, CmpTokenRecord* token, CmpActionRecord* action, CmpRecord* record);

/*
** Reads an old catalogue entry of type "RISK24  " with a qualifier. No
** store of ours holds one: always CMPA_S_NOENTRY.
*/
QovStatus cmpisl(CmpRecord* record, const char* libref, const char* catalog, const char* entry,
                 const char* type, const char* qualifier);

/*
** Token stream: xtrakst gives the running compilation's stream (null
** outside a parse); xttpshx starts a new source level, read from the next
** statement on; xttpshb appends text to the newest level.
*/
struct CmpTokenStream;
CmpTokenStream* xtrakst(CmpRecord* record);
QovStatus       xttpshx(CmpTokenStream* stream);
QovStatus       xttpshb(CmpTokenStream* stream, const char* text, int64_t length);

/* A name a method uses, as the front end reads it (cmpmnames). */
struct CmpNameUse {
    const char* name;         /* as first written, NUL-terminated */
    int32_t     length;
    uint8_t     assigned;     /* the method assigns it (or makes it a DO variable) */
    uint8_t     reserved[3];
};

/*
** Reads one method's source (METHOD to ENDMETHOD, lines ended by NULs, one
** after another) with the front end: *names gets each name the method
** reads or assigns, once (case-blind) in order of first use, its own
** arrays left out, from pool (the caller frees the array; the texts follow
** the entries in the same allocation). 0; CMPA_S_FRONTEND with the line,
** column and text of the first error in *error (its text lives until the
** next call on this thread); QOV_S_BADARG; QOV_S_NOMEM.
*/
QovStatus cmpmnames(const char* text, int64_t size, int32_t lineCount, QOVPool* pool, CmpNameUse** names,
                    int32_t* count, CmpErrorContext* error);

/* A call a method makes of a function it does not define, as the front end reads it (cmpmcalls). */
struct CmpCallUse {
    const char* name; /* as first written, NUL-terminated */
    int32_t length;
    int32_t line; /* of the method's text, 1-based */
    int32_t column;
};

/*
** Reads one method's source as cmpmnames does: *calls gets each name the
** method calls with arguments (NAME(...) or CALL NAME) that is no built-in
** function, DIM, an object's method or an array of the method's own, once
** (case-blind) at its first use, from pool (freed by the caller; the texts
** follow the entries). Statuses as cmpmnames.
*/
QovStatus cmpmcalls(const char* text, int64_t size, int32_t lineCount, QOVPool* pool, CmpCallUse** calls,
                    int32_t* count, CmpErrorContext* error);

/*
** Offers the compilation's own symbols to the risk engine's method checks
** of this compilation (rskcmpof): a name a checked method uses that the
** compilation declared takes that symbol's type code and category. 0, or
** QOV_S_BADARG without a record or session.
*/
struct RiskSession;
QovStatus cmpomrl2(CmpRecord* record, RiskSession* session);

/* The host pool of the compilation running on this thread, else null. */
QovsHostPool* cmpcurpool(void);

}  // extern "C"
