/*
** Methods of the host risk engine and its generation pass: method
** records, the arguments and variables a checked method uses, the generated
** program and its functions, function libraries and the generation state,
** with the operations on them. Included by qov/risk.h.
*/
#pragma once

#include "qov/risk_objects.h"

extern "C" {

/* A source line of a method. */
struct RiskMethodLine {
    int32_t length;   /* bytes */
    const char* text; /* the bytes, not NUL-terminated */
};

/* Direction words of a method argument: low byte input, high byte output. */
inline constexpr int32_t RSK_ARG_IN = 0x0001;
inline constexpr int32_t RSK_ARG_OUT = 0x0100;

/* An argument node of a method, in the method's order. */
struct RiskMethodArg {
    RiskMethodArg* next;           /* next argument */
    NameValue name;                /* the argument's name */
    int32_t typeCode;              /* type code: 250 to 258 cash-flow variables */
    int32_t nodeKind;              /* 6 reference variable, 10 cast variable, else 0 */
    NameValue castText;            /* the suffix naming a cast ("MAT"), length 0 none */
    int32_t direction;             /* RSK_ARG_IN | RSK_ARG_OUT, 0 not an argument */
    uint8_t skip;                  /* left out of the argument list */
    const RiskObjectHeader* bound; /* the variable it is bound to, or null */
    char descType;                 /* 'n' numeric, else character */
    int32_t declaredLength;        /* declared length of a character argument */
};

/* A method: its source lines, its kind letter and whether an export took it from a list. */
struct RiskMethod {
    RiskMethodLine* lines; /* source lines in order */
    int32_t lineCount;     /* lines */
    char kind;             /* 'P' pricing, 'G' model, 'O' model override, 'L' postload, 'S' scoring,
                                    'M' mitigating, 'T' transformation ...; 'N' written in this export */
    uint8_t chosen;        /* taken from a project's or a post-valuation method list */
    uint8_t listed;        /* listed again in a program's re-listing pass */
    uint8_t flags;         /* bits 1, 2 and 4: the method's options */
    uint8_t moreFlag;      /* a further option */
    uint8_t hidden;        /* source and arguments hidden */
    NameValue text;        /* the method's description text */
    RiskMethodArg* args;   /* argument nodes in order */
    uint32_t preparedIn;   /* the generation state's list number it was prepared in (rskrsvt), 0 none */
    int32_t* blocks;       /* section, start, end per block (rsktrni), or null */
    int32_t blockCount;
    struct RiskMethodVar* vars; /* what a check found the method to use (rsktrni mode 3), or null */
    int32_t varCount;
    char* source; /* the lines' bytes (rsktrni), or null */
};

/* Categories of the variables a checked method uses. */
inline constexpr uint8_t RSK_MVAR_INPUT = 0;
inline constexpr uint8_t RSK_MVAR_OUTPUT = 1;
inline constexpr uint8_t RSK_MVAR_INTERMEDIATE = 2;

/* A variable a checked method uses: its name, its type code (1 numeric, 2 character, a variable's kind ...). */
struct RiskMethodVar {
    NameValue name;
    int32_t typeCode;
    uint8_t category; /* RSK_MVAR_* */
};

/* The name, label and kind of a method to define (rsktrnd). */
struct RiskMethodDetails {
    NameValue name;
    NameValue label; /* length 0: none */
    char kind;       /* kind letter, 0: 'N' */
};

/* The source and blocks of a method to install (rsktrni). */
struct RiskMethodItems {
    const char* text; /* the lines one after another, each ended by a NUL */
    int64_t size;     /* bytes of text */
    int32_t lineCount;
    const int32_t* blocks; /* section, start, end per block, or null */
    int32_t blockCount;
};
inline constexpr int32_t RSK_TRNI_LOAD = 2;  /* rsktrni: install what an environment read */
inline constexpr int32_t RSK_TRNI_CHECK = 3; /* rsktrni: read the source first; refuse what does not compile */

/* A prototype library the generated program refers to. */
struct RiskProtoRef {
    RiskProtoRef* next; /* next reference */
    NameValue library;  /* the library's name */
};

/* A function of the generated program. */
struct RiskGenFunction {
    RiskGenFunction* next; /* generation order */
    uint8_t flags1;        /* 0x40: referenced by the program */
    uint8_t flags2;        /* 0x40: from a prototype library; 0x01, 0x02, 0x08: no source of its own */
    void* context;         /* its owning context */
    const char* source;    /* its lines, each ended by a NUL, one after another */
    int32_t lineCount;     /* lines at source */
    NameValue name;        /* the function's name */
};

/* The program a generation pass leaves in the session. */
struct RiskGenProgram {
    RiskProtoRef* protoRefs;    /* prototype libraries referred to */
    RiskGenFunction* functions; /* in generation order */
    void* currentFunction;      /* context of the function the compiler works on */
};

/* Line iterator of a generated function (zero-filled by the caller). */
struct RiskGenLines {
    const char* next; /* the next line */
    int32_t left;     /* lines still to come */
};

/* Methods of the session: objects of their own type, named like the method. */
inline constexpr int32_t RSK_TYPE_METHOD = 50;
/* Reference types of a method reference. */
inline constexpr int32_t RSK_REF_METHOD = 3;          /* a named method */
inline constexpr int32_t RSK_REF_DEFAULT_PRICING = 4; /* the session's default pricing method */
/* The session's default pricing method: every node builds it in itself, so no export writes its source. */
inline constexpr char RSK_DEFAULT_PRICING_METHOD[] = "_QUAD_VALUE_";
/* The action of a counterparty type's scoring method; an action with a role is a model entry. */
inline constexpr int32_t RSK_CPTY_ACTION_SCORING = 1;

/* A user function of a function library: its name and its source lines. */
struct RiskFunction {
    RiskFunction* next; /* next function of the library, in the order defined */
    NameValue name;     /* the function's name (text from the session pool) */
    const char* source; /* its lines, each ended by a NUL, one after another */
    int32_t lineCount;  /* lines at source */
    uint8_t endOfInput; /* its scope's end-of-input flag (rskgeneoi) */
};

/* A function library the method compiler has loaded. */
struct RiskFuncLib {
    RiskFuncLib* next;       /* next library, in the order loaded */
    char* name;              /* the library's name (session pool) */
    int32_t nameLen;         /* its length */
    RiskFunction* functions; /* its functions, in the order defined */
    RiskFunction* functionsTail;
};

/* An entry of the session's program lists (136 bytes; blocks of 50 from the session pool). */
struct RiskProgEntry {
    RiskProgEntry* next;      /* 0: next entry of the list or of the free list */
    int32_t type;             /* 8: 3 a method */
    int32_t list;             /* 12: list code: 8 pricing program, 9 post-valuation program */
    RiskObjectHeader* method; /* 16: the method */
    uint8_t reserved[112];    /* 24 */
};
static_assert(sizeof(RiskProgEntry) == 136);
inline constexpr int32_t RSK_PROG_BLOCK_ENTRIES = 50;
inline constexpr int64_t RSK_PROG_BLOCK_BYTES = RSK_PROG_BLOCK_ENTRIES * static_cast<int64_t>(sizeof(RiskProgEntry));
static_assert(RSK_PROG_BLOCK_BYTES == 6800);
inline constexpr int32_t RSK_PROG_METHOD = 3;
inline constexpr int32_t RSK_LIST_PRICING = 8;
inline constexpr int32_t RSK_LIST_POSTVAR = 9;
inline constexpr int32_t RSK_LIST_INPUT = 2;       /* input program */
inline constexpr int32_t RSK_LIST_COMPUTED = 15;   /* computed-variable program: computed methods */
inline constexpr int32_t RSK_LIST_COMPROLLUP = 20; /* computed-variable program: computed roll-up methods */
inline constexpr int32_t RSK_LIST_PREQUERY = 19;   /* pre-query program */
inline constexpr int32_t RSK_LIST_ROLLUP = 21;     /* roll-up program */

/* A method prepared for generation, with the instrument type it belongs to (null none). */
struct RiskPrepared {
    RiskPrepared* next; /* in the order prepared */
    RiskObjectHeader* method;
    RiskObjectHeader* owner;
};

/* A text line pushed into the generator's compiler input (rskpush). */
struct RiskGenInput {
    RiskGenInput* next; /* pushed after it */
    int32_t length;     /* bytes at text */
    char* text;         /* session pool, NUL-terminated */
};

/* The text that ends the compiler's input: what was pushed before it is read, what follows waits. */
inline constexpr char RSK_END_OF_INPUT[] = ";_q_U_i_T_;";
/* rskpush's one mode: a text line. */
inline constexpr int32_t RSK_PUSH_LINE = 2;

/*
** The generator's compiler session (made by rskicmp, kept for the
** session's life): its input, program text whose calls mark the
** generated program's functions, read up to an end marker by the next
** generator or, when its scope's end-of-input flag is set, as soon as the
** end marker is pushed; and the end-of-input flag of its top scope.
*/
struct RiskGenCompiler {
    RiskSession* session;
    RiskGenInput* input; /* the lines pushed and not read yet, in order (a line read is freed) */
    RiskGenInput* inputTail;
    uint8_t endOfInput; /* the top scope's end-of-input flag */
    int32_t endsRead;   /* end markers read */
};

/* The session's generation state: function libraries, program lists and the generated program. */
struct RiskGenState {
    RiskFuncLib* libraries; /* the compiler's function libraries, in the order loaded */
    RiskFuncLib* librariesTail;
    RiskProgEntry* freeEntries; /* free program entries */
    RiskProgEntry* entries;     /* the program list of the pass, in the order added */
    RiskProgEntry* entriesTail;
    RiskPrepared* prepared; /* methods prepared for the pass */
    RiskPrepared* preparedTail;
    RiskGenProgram program;           /* what the last generator left */
    RiskObjectHeader* defaultPricing; /* the default pricing method, made on first need */
    uint8_t passOpen;                 /* rskicmp and rskmem0 opened a pass */
    uint32_t pass;                    /* number of the prepared list, 1 on; its methods carry it */
    uint8_t checksPrepared;           /* rskcmp0 prepared a compilation's checks */
    char checkModel[96];              /* the compilation's model catalogue "LIBREF  .cat.member", or "" */
    const void* offered;              /* the compilation's own symbols (cmpomrl2: a CmpSymbol list), or null */
    RiskGenCompiler* compiler;        /* the compiler session, made by rskicmp, or null */
};

/* ---- generated functions ---- */
/*
** The first source line of f and the next ones, NUL-terminated; null after
** the last. The lines stay the function's: nothing to free.
*/
const char* cmpgfsrc(RiskGenLines* it, const RiskGenFunction* f);
const char* cmpgsrc(RiskGenLines* it);
/* Mark the function of that name (case-blind) referenced by the program: 0, or 1 when the program has none. */
int32_t cmpfnc(RiskGenProgram* program, const char* name, int32_t len);
/* The function libraries the session's method compiler has loaded, in that order (null none); pool is not used. */
RiskFuncLib* cmpglib(RiskSession* s, QOVPool* pool);
/*
** Load a user function into the session's library of that name (made on
** first use): its name and its source lines (lines[i] of lens[i] bytes),
** copied. A function of a name the library holds is replaced. 0, 1 bad
** arguments, 2 without memory.
*/
int32_t rskfund(RiskSession* s, const char* library, int32_t libraryLen, const char* name, int32_t nameLen,
                const char* const* lines, const int32_t* lens, int32_t lineCount);

/* ---- methods and the generation pass ---- */
/*
** The method object of that name (made header-only on first use, in the
** table of RSK_TYPE_METHOD); its source is loaded by the environment on
** first use (rssofiq). Null for an empty name or without memory.
*/
RiskObjectHeader* rsktrn(RiskSession* s, const NameValue* method);
/*
** Define a method: entry, or the session's method object of the details'
** name (rsktrn), takes their kind and label. 0, 1 bad arguments or an
** entry that is no method, 2 without memory; *out the object or null.
*/
int32_t rsktrnd(RiskSession* s, const RiskMethodDetails* details, RiskObjectHeader* entry, RiskObjectHeader** out);
/*
** Install source and blocks in a method object (copied into the object
** pool; what it held before is freed). RSK_TRNI_CHECK first reads the
** source with the method compiler's front end: an error writes its line
** and text and returns 1, leaving the object as it was; else the names the
** method uses become its variables: a session variable (the name before a
** suffix) is an input, or an output when the method assigns it, with its
** kind as type code. A symbol the compilation offered (cmpomrl2) gives its
** type code, and counts as a variable when it is flagged an input or is a
** matrix; every other name is intermediate. 0, 1 refused, 2 without memory.
*/
int32_t rsktrni(RiskSession* s, RiskObjectHeader* method, const RiskMethodItems* items, int32_t mode);
/*
** Free a method's in-memory object: its source, line table (with the
** argument nodes an install made beside it), blocks, variables, label and
** the record itself. 0, or 1 without a session or payload.
*/
int32_t rsktrnf(RiskSession* s, void* payload);
/*
** Delete a method: its records leave its environment's method catalogue
** (through the deleteMethod entry of the session's method compiler record)
** and nothing of the engine keeps it: it leaves the generation pass's
** prepared methods and program list, the default pricing method and the
** resolved transformations. The header stays with the object pool, marked
** deleted (its in-memory object is rsktrnf's). 0, or 1 for no method or
** when the catalogue cannot be reached (nothing is changed then).
*/
int32_t rsktrndel(RiskSession* s, RiskObjectHeader* method);
/*
** Prepare the checks of a compilation: its model catalogue (null none) and
** no offered symbols. 0, or 1 without a session or memory.
*/
int32_t rskcmp0(RiskSession* s, const char* modelCatalog);
/* The compilation's symbols offered to its checks (a CmpSymbol list, null none): 0, or 1. */
int32_t rskcmpof(RiskSession* s, const void* symbols);
/* The session's default pricing method (made complete, without source, on first need), or null. */
RiskObjectHeader* rskdfltpm(RiskSession* s);
/*
** Open a generation pass: rskicmp makes the session's method compiler
** record when missing (rskcmpnew) and empties the program lists and the
** prepared methods, rskmem0 the generated program. 0, or 1 without a
** session or compiler record.
*/
int32_t rskicmp(void* reserved1, void* reserved2, RiskSession* s, int32_t mode);
int32_t rskmem0(RiskSession* s);
/* Prepare a method for the pass, with its instrument type or null; a method is prepared once. 0, 2 without memory. */
int32_t rskrsvt(RiskSession* s, RiskObjectHeader* method, RiskObjectHeader* owner);
/*
** Append a method to the pass's program list with a list code: 0, or 2
** when no block of entries could be had (the method is left out).
*/
int32_t rskprogadd(RiskSession* s, RiskObjectHeader* method, int32_t list);
/*
** The generic generator: the generated program's function list holds every
** function of the compiler's libraries, none referenced yet. 0, 1 no pass
** open, 2 without memory.
*/
int32_t rskgen0(RiskSession* s);
/*
** The pricing program: every function a prepared method or a program-list
** method calls, and every function those call (also from a function
** marked before), marked referenced. 0, 1 no pass open or without memory.
*/
int32_t rskgenveo(RiskSession* s);
/* The computed-variable, pre-query, roll-up (also input) and mitigation programs: the functions the pass's methods call, marked. */
int32_t rskgenveoc(RiskSession* s);
int32_t rskgenveoq(RiskSession* s);
int32_t rskgenveor(RiskSession* s);
int32_t rskgenveomit(RiskSession* s);
/* The post-valuation program: the functions the pass's methods call, marked. */
int32_t rskgenveopv(RiskSession* s);
/* The program the last generator left in the session (null before the first pass). */
RiskGenProgram* rskgenprog(RiskSession* s);
/* The generator's compiler session, or null before the first rskicmp. */
RiskGenCompiler* rskgencmp(RiskSession* s);
/*
** The end-of-input flag of the compiler session's current scope: the
** function the program's compiler works on (its currentFunction, a
** library function), else the top scope. Null without a session.
*/
uint8_t* rskgeneoi(RiskGenCompiler* c);
/*
** Push a text line into the compiler session's input: length bytes of
** text (0: up to its NUL), mode RSK_PUSH_LINE. The end marker with the
** current scope's end-of-input flag set makes the compiler read its input
** through that marker at once (the calls of the lines read mark the
** program's functions and what they call). 0, 1 bad arguments, 2 without
** memory.
*/
int32_t rskpush(RiskGenCompiler* c, const char* text, int32_t length, int32_t mode);

}  // extern "C"
