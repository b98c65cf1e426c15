/*
** dorvex, the host's method-language compiler and runtime, loaded by name
** ("dorvex"). A compiler object takes method texts, parses them, lays out
** per-slot storage and program data vectors, generates register bytecode
** and runs compiled method blocks on execution slots. The language itself
** is described in docs/method-language.md. System code reaches every
** operation through the operation table of the extension record.
*/
#pragma once

#include "qov/extension.h"
#include "qov/ext/qoveitem.h"

extern "C" {

struct DvxCompiler;
struct DvxExec;
struct DvxSymbol;
struct DvxPdv;
struct DvxMethod;
struct DvxFunction;
struct DvxClass;
struct DvxCall;
struct DvxApi;

/* ------------------------------------------------------------- Statuses */

inline constexpr QovStatus DVX_S_SYNTAX    = 0x803FC501u; /* a text does not parse (line and column journaled) */
inline constexpr QovStatus DVX_S_SEMANTIC  = 0x803FC502u; /* unknown name, wrong type or shape, bad statement */
inline constexpr QovStatus DVX_S_REFUSED   = 0x803FC503u; /* a function's compile-time check refused a call */
inline constexpr QovStatus DVX_S_RUNTIME   = 0x803FC504u; /* a run stopped: index out of range, failed call */
inline constexpr QovStatus DVX_S_NESTING   = 0x803FC505u; /* calls nested deeper than a slot's stack */
inline constexpr QovStatus DVX_S_NOTFOUND  = 0x803FC506u; /* no such method, block, function or symbol */
inline constexpr QovStatus DVX_S_ORDER     = 0x803FC507u; /* operation out of order (e.g. run before code) */
inline constexpr QovStatus DVX_S_STOPPED   = 0x803FC508u; /* a run ended at the host's request (stopRuns) */

/* Method block codes. */
inline constexpr int32_t DVX_BLOCK_INIT      = 0;  /* INIT */
inline constexpr int32_t DVX_BLOCK_INST_INIT = 1;  /* INST_INIT, LOAN_INIT, THREAD_INIT, STATIC_INIT */
inline constexpr int32_t DVX_BLOCK_MAIN      = 2;  /* MAIN (also statements outside any block) */
inline constexpr int32_t DVX_BLOCK_INST_TERM = 3;  /* INST_TERM, LOAN_TERM, THREAD_TERM */
inline constexpr int32_t DVX_BLOCK_TERM      = 4;  /* TERM */
inline constexpr int32_t DVX_BLOCK_AGE_INDEX = 5;  /* AGE_INDEX */
inline constexpr int32_t DVX_BLOCK_COUNT     = 6;

/* Compiler modes (setMode). */
inline constexpr int32_t DVX_MODE_REPEATS = 1;  /* a repeated definition of the same FUNCTION or
                                                   SUBROUTINE text is skipped; off: it is an error */

/* ------------------------------------------------------------- Records */

/*
** The 56-byte text record: the value of a character variable, an element
** of a strings vector, a character argument. Variables are blank-padded to
** their capacity; trailing blanks never count in the language.
*/
struct DvxText {
    int64_t capacity;      /* 0: bytes of room at text */
    int64_t length;        /* 8: bytes in use (variables: = capacity) */
    char*   text;          /* 16: the bytes, not NUL-terminated */
    uint8_t reserved[32];  /* 24: zero */
};
static_assert(offsetof(DvxText, length) == 8);
static_assert(offsetof(DvxText, text) == 16);
static_assert(sizeof(DvxText) == 56);

/*
** Where a numeric variable of a slot lay when numAddressesAt last looked
** it up: kept by the caller between calls, zero before the first.
*/
struct DvxPlace {
    DvxSymbol* symbol;     /* 0: the variable looked up */
    uint64_t   layout;     /* 8: the compiler's storage layout then; 0: nothing kept */
    uint32_t   segment;    /* 16: its segment, or 0xFFFFFFFF: it has no numeric value */
    uint32_t   offset;     /* 20: its offset in the segment */
};
static_assert(sizeof(DvxPlace) == 24);

/* Places in a kept list (numAddressesKept). */
#define DVX_PLACE_LIST 16

/*
** The places of a list of numeric variables, kept by the caller between
** numAddressesKept calls (zero before the first): while the storage layout
** is the one the whole list holds for, a call reads every address from the
** slot's segments without looking at the variables one by one.
*/
struct DvxPlaceList {
    uint64_t layout;                   /* 0: the layout every place holds for; 0: none */
    uint32_t segments;                 /* 8: segments the places need (1 + the largest) */
    int32_t  count;                    /* 12: places made */
    DvxPlace places[DVX_PLACE_LIST];   /* 16 */
};
static_assert(sizeof(DvxPlaceList) == 16 + 24 * DVX_PLACE_LIST);

/*
** A binding of a slot's data vectors, kept by the caller between
** setDataVectorsKept calls (zero before the first).
*/
struct DvxBinding {
    DvxExec* slot;   /* 0: the slot bound; null: nothing kept */
    uint64_t layout; /* 8: the compiler's storage layout then */
    uint64_t mark;   /* 16: the slot's binding count after it */
    int32_t rows;    /* 24: rows in the list */
    int32_t vectors; /* 28: data vectors bound (at most 64) */
};
static_assert(sizeof(DvxBinding) == 32);

/* Compiler creation record (120 bytes; zero but for the fields below). */
struct DvxCreateParams {
    void*       grammar;       /* 0: grammar getter of the caller (kept, not used) */
    QOVJournal* compileJournal;/* 8: compile-time journal (null: the kernel's default) */
    int32_t     slotCount;     /* 16: number of execution slots (>= 1) */
    int32_t     reserved20;
    const char* options;       /* 24: options text (kept) */
    int32_t     encodingMode;  /* 32: encoding mode of the options */
    int32_t     reserved36;
    void*       task;          /* 40: host task the compiler object works for (null: none) */
    uint8_t     reserved48[68];/* 48 */
    uint8_t     executorFlag;  /* 116: 1 when made for an executor */
    uint8_t     reserved117[3];
};
static_assert(offsetof(DvxCreateParams, slotCount) == 16);
static_assert(offsetof(DvxCreateParams, task) == 40);
static_assert(offsetof(DvxCreateParams, executorFlag) == 116);
static_assert(sizeof(DvxCreateParams) == 120);

/* One argument-shape entry of a FunctionDesc (24 bytes). */
struct DvxArgShape {
    int32_t kind;          /* 0: DVX_SHAPE_* */
    uint8_t flags0;        /* 4: DVX_SHAPE_VARARGS */
    uint8_t flags1;        /* 5: DVX_SHAPE_ARRAYOK */
    uint8_t reserved[18];  /* 6: zero */
};
static_assert(sizeof(DvxArgShape) == 24);

inline constexpr int32_t DVX_SHAPE_ANY       = 0;    /* any argument */
inline constexpr int32_t DVX_SHAPE_NUMERIC   = 1;    /* a numeric argument */
inline constexpr int32_t DVX_SHAPE_CHARACTER = 3;    /* a character argument */
inline constexpr uint8_t DVX_SHAPE_VARARGS   = 0x80; /* flags0: more arguments may follow this one */
inline constexpr uint8_t DVX_SHAPE_ARRAYOK   = 0x02; /* flags1: the argument may be made an array */

typedef int32_t (*DvxCheckFn)(DvxCall* call); /* 0 accepts the call site, 1 refuses it */
typedef int32_t (*DvxRunFn)(DvxCall* call);   /* 0, or 1 after an allocation failure */

/*
** A registered function (88 bytes). The compiler copies what it needs.
** Class 1 is a routine (CALL; results through its arguments), 2 a numeric
** function, 3 a character function. Without DVX_FN_SELFCHECK the compiler
** checks the argument count and kinds against the shape entries.
*/
struct FunctionDesc {
    DvxCheckFn check;            /* 0: compile-time check per call site (may be null) */
    DvxRunFn   run;              /* 8: run body per evaluation */
    const char* name;            /* 16: upper-case NUL-terminated name */
    int32_t    shapeCount;       /* 24: number of argument-shape entries */
    int32_t    reserved28;
    const DvxArgShape* shapes;   /* 32: argument-shape entries */
    int32_t    fnClass;          /* 40: DVX_CLASS_* */
    uint8_t    reserved44[21];
    uint8_t    flags;            /* 65: DVX_FN_* */
    uint8_t    reserved66[6];
    void*      context;          /* 72: registration context, handed to every call */
    void*      extra;            /* 80: extra data of the function */
};
static_assert(offsetof(FunctionDesc, run) == 8);
static_assert(offsetof(FunctionDesc, name) == 16);
static_assert(offsetof(FunctionDesc, shapeCount) == 24);
static_assert(offsetof(FunctionDesc, shapes) == 32);
static_assert(offsetof(FunctionDesc, fnClass) == 40);
static_assert(offsetof(FunctionDesc, flags) == 65);
static_assert(offsetof(FunctionDesc, context) == 72);
static_assert(offsetof(FunctionDesc, extra) == 80);
static_assert(sizeof(FunctionDesc) == 88);

inline constexpr int32_t DVX_CLASS_ROUTINE = 1;
inline constexpr int32_t DVX_CLASS_NUMERIC = 2;
inline constexpr int32_t DVX_CLASS_TEXT    = 3;
inline constexpr uint8_t DVX_FN_SELFCHECK  = 0x10; /* the check validates the argument list itself */

/*
** The call object handed to check and run bodies. While checking, exec is
** null and slot is -1. Argument 0 is the result (none for routines).
*/
struct DvxCall {
    DvxCompiler* compiler;   /* 0 */
    void*        site;       /* 8: the call site (value operations) */
    void*        bases;      /* 16: the running slot's address table (null while checking) */
    void*        context;    /* 24: registration context */
    DvxExec*     exec;       /* 32: execution slot (null while checking) */
    int32_t      slot;       /* 40: slot number, -1 while checking */
    int32_t      argc;       /* 44: arguments, result not counted */
    void*        instance;   /* 48: object instance of a method call, else null */
};
static_assert(offsetof(DvxCall, context) == 24);
static_assert(offsetof(DvxCall, exec) == 32);

/* Argument forms and marks. */
inline constexpr char    DVX_FORM_LITERAL  = 'l';
inline constexpr char    DVX_FORM_VARIABLE = 'v';
inline constexpr char    DVX_FORM_ARRAY    = 'a';
inline constexpr char    DVX_FORM_MATRIX   = 'm';  /* a matrix or reference symbol */
inline constexpr char    DVX_FORM_EXPR     = 't';  /* an expression's temporary */
inline constexpr uint8_t DVX_MARK_WRITTEN  = 0x20;
inline constexpr uint8_t DVX_MARK_READ     = 0x40;
inline constexpr uint8_t DVX_MARK_RESULT   = 0x80;
inline constexpr uint8_t DVX_ARG_MISSLIT   = 0x01; /* flags: the literal missing value */

/* What a check sees of one argument. */
struct DvxArgDesc {
    const char* text;      /* source text of the argument (result: the call's name) */
    int32_t     textLen;   /* its bytes */
    char        form;      /* DVX_FORM_* */
    char        type;      /* 'n' or 'c' */
    uint8_t     marks;     /* DVX_MARK_* set so far */
    uint8_t     flags;     /* DVX_ARG_* */
    DvxSymbol*  symbol;    /* the symbol named (variable, array, matrix), else null */
    int64_t     count;     /* elements of an array or matrix argument, else 1 */
};

/* A link record attached to a symbol. */
struct DvxLink {
    void* owner;           /* 0 */
    char  kind;            /* 8: kind letter */
    char  subkind;         /* 9: subkind letter */
    uint8_t reserved[6];
};

/* Object classes: create gives an instance per slot, destroy releases it. */
typedef void* (*DvxObjCreate)(void* context, DvxExec* exec, DvxSymbol* sym);
typedef void  (*DvxObjDestroy)(void* context, void* instance);

/* A method-language function reached by name (RAND, STREAMINIT). */
struct DvxLangArg {
    const void* value;     /* 0: double* or DvxText* */
    uint8_t     more;      /* 8: 1 on every entry but the last */
    uint8_t     flag2;     /* 9: 0 */
    uint8_t     reserved[6];
};
struct DvxLangCall {
    DvxExec*   exec;       /* 0: execution slot of the call */
    void*      stream;     /* 8: stream handle (STREAMINIT writes it; null: the slot's stream) */
    int64_t    argc;       /* 16 */
    DvxLangArg args[1];    /* 24: argc entries */
};
typedef QovStatus (*DvxLangEntry)(DvxLangCall* call, double* result);

/* A value handed to or from a compiled function by native code (callFunction). */
struct DvxValue {
    double      num;       /* 0: numeric value */
    const char* text;      /* 8: character value, not NUL-terminated */
    int64_t     length;    /* 16: its bytes */
    double*     elements;  /* 24: array value (null: the array bound with bindArrayArg) */
    int64_t     count;     /* 32: its elements */
};
static_assert(sizeof(DvxValue) == 40);

/* A copyable run record. */
struct DvxRunRec {
    DvxExec* exec;         /* 0 */
    int32_t  slot;         /* 8 */
    int32_t  print;        /* 12: printing level of the slot: 0 off, 1 PRINT, 2 PRINTALL */
};

/* ------------------------------------------------------ Operation table */

/*
** Every operation of a compiler object. Statuses are 0 on success; an
** operation answering a pointer answers null on failure. Symbol, method
** and PDV handles stay valid while the compiler object lives.
*/
struct DvxApi {
    /* Compiler object */
    DvxCompiler* (*create)(ExtensionRec* ext, const DvxCreateParams* p, void* executor);
    QovStatus (*destroy)(DvxCompiler* c);
    QovStatus (*setupLibrary)(DvxCompiler* c);     /* first set-up call: the built-in library */
    QovStatus (*setupSlots)(DvxCompiler* c);       /* second: slot pools and journals */
    QovStatus (*setMode)(DvxCompiler* c, int32_t mode, int32_t on);

    /* Program text */
    QovStatus (*pushText)(DvxCompiler* c, const char* text, int64_t len);
    QovStatus (*pushBody)(DvxCompiler* c, const char* name, int64_t nameLen, int32_t kind,
                          const char* body, int64_t bodyLen);  /* body wrapped as one method */
    QovStatus (*pushPrototype)(DvxCompiler* c, QoveitemItem* item);
    QovStatus (*submit)(DvxCompiler* c, const QOVChar* text, int64_t len);
    QovStatus (*parse)(DvxCompiler* c);
    QovStatus (*allocate)(DvxCompiler* c);
    /* generate: with write, the code listing goes to listFile, created 0600 and never through a
    ** link (a link there fails the operation); hidden methods are left out of it. */
    QovStatus (*generate)(DvxCompiler* c, const char* listFile, int32_t write, int32_t keep);
    QovStatus (*setFormatXml)(DvxCompiler* c, const QOVChar* text, int64_t len);
    DvxMethod* (*methodByName)(DvxCompiler* c, const char* name, int64_t len);
    DvxMethod* (*firstMethod)(DvxCompiler* c);
    DvxMethod* (*nextMethod)(DvxCompiler* c, DvxMethod* m);
    const char* (*methodName)(DvxMethod* m, int32_t* len);
    int32_t   (*methodKind)(DvxMethod* m);
    int32_t   (*methodHidden)(DvxMethod* m);
    QovStatus (*setMethodHidden)(DvxMethod* m, int32_t hidden);
    const char* (*compilingMethod)(DvxCompiler* c, int32_t* len);
    QovStatus (*lastError)(DvxCompiler* c, int32_t* line, int32_t* column, char* buf,
                           int64_t cap);

    /* Symbols */
    void*      (*scope)(DvxCompiler* c);
    DvxSymbol* (*findSymbol)(DvxCompiler* c, const char* name, int64_t len, void* scope);
    DvxSymbol* (*declareSymbol)(DvxCompiler* c, const char* name, int64_t len, char type,
                                char shape);
    DvxSymbol* (*declareConstant)(DvxCompiler* c, const char* name, int64_t len, double value);
    QovStatus (*setCharLength)(DvxSymbol* s, int32_t length);
    QovStatus (*aliasSymbol)(DvxSymbol* alias, DvxSymbol* target);
    QovStatus (*setState)(DvxSymbol* s, uint8_t state);
    int32_t   (*stateTest)(DvxSymbol* s, uint8_t mask);
    QovStatus (*setMatrixCount)(DvxSymbol* s, int64_t count);
    QovStatus (*setArrayDimension)(DvxSymbol* s, int64_t count);
    QovStatus (*declareArrayElement)(DvxSymbol* array, const char* name, int64_t len,
                                     int64_t index);  /* (null, 0, -1) ends the list */
    QovStatus (*setRuntimeRef)(DvxSymbol* s);
    QovStatus (*setArrayRef)(DvxSymbol* s, int64_t size);
    DvxSymbol* (*objectInstance)(DvxCompiler* c, const char* name, int64_t len,
                                 const char* className, int64_t classLen);
    QovStatus (*setLink)(DvxSymbol* s, const DvxLink* link);
    QovStatus (*getLink)(DvxSymbol* s, DvxLink* out);
    QovStatus (*setData)(DvxSymbol* s, void* data);
    void*     (*getData)(DvxSymbol* s);
    const char* (*symbolName)(DvxSymbol* s, int16_t* len);
    char      (*symbolType)(DvxSymbol* s);
    char      (*symbolShape)(DvxSymbol* s);
    uint8_t*  (*symbolFlags)(DvxSymbol* s);          /* the host flag byte (0x01: write back) */

    /* Values per (symbol, execution slot) */
    double*   (*numAddress)(DvxSymbol* s, DvxExec* e);
    DvxText*  (*charValue)(DvxSymbol* s, DvxExec* e);
    double*   (*matrixValue)(DvxSymbol* s, DvxExec* e, int64_t* count);
    double*   (*arrayElement)(DvxSymbol* s, DvxExec* e, int64_t index);  /* 0-based */
    QovStatus (*fillArray)(DvxSymbol* s, DvxExec* e, double value);
    QovStatus (*copyArray)(DvxSymbol* to, DvxSymbol* from, DvxExec* e);
    QovStatus (*assignText)(DvxText* to, const char* text, int64_t len);
    QovStatus (*writeBack)(DvxSymbol* s, DvxExec* e, const void* value);

    /* Program data vectors */
    DvxPdv*   (*definePdv)(DvxCompiler* c, int64_t bytes, int64_t elements, const char* name);
    QovStatus (*bindNumeric)(DvxPdv* p, const char* name, int64_t len, int64_t offset);
    QovStatus (*bindCharacter)(DvxPdv* p, const char* name, int64_t len, int32_t charLen,
                               int64_t offset);
    QovStatus (*bindArray)(DvxPdv* p, const char* name, int64_t len, int64_t elements,
                           int64_t offset);
    QovStatus (*setPdvRow)(DvxExec* e, DvxPdv* p, void* row);   /* null: the slot's own */
    QovStatus (*setDataVectors)(DvxExec* e, void* const* rows, int32_t n);

    /* Execution slots */
    int32_t   (*slotCount)(DvxCompiler* c);
    DvxExec*  (*slotHandle)(DvxCompiler* c, int32_t n);
    int32_t   (*slotOf)(DvxExec* e);
    QovStatus (*prepareSlot)(DvxExec* e);
    QovStatus (*initRunRec)(DvxExec* e, DvxRunRec* out);
    QOVPool*  (*slotPool)(DvxExec* e);
    QOVJournal* (*slotJournal)(DvxExec* e);
    QOVJournal* (*compileJournal)(DvxCompiler* c);
    QovStatus (*setDrawKey)(DvxExec* e, uint64_t position, uint64_t state);

    /* Registration */
    QovStatus (*registerFunction)(DvxCompiler* c, const FunctionDesc* d);
    DvxClass* (*registerClass)(DvxCompiler* c, const char* name, DvxObjCreate create,
                               DvxObjDestroy destroy, void* context);
    QovStatus (*registerMethod)(DvxClass* k, const FunctionDesc* d);
    const char* (*objectName)(DvxCall* call, int32_t* len);

    /* Call object */
    QovStatus (*argDesc)(DvxCall* call, int32_t k, DvxArgDesc* out);
    QovStatus (*setArgMark)(DvxCall* call, int32_t k, uint8_t mark);
    double*   (*argNum)(DvxCall* call, int32_t k);
    DvxText*  (*argText)(DvxCall* call, int32_t k);
    double*   (*argArray)(DvxCall* call, int32_t k, int64_t index);  /* element address, 0-based */
    QovStatus (*makeArray)(DvxCall* call, int32_t k);
    int32_t   (*argMissingLiteral)(DvxCall* call, int32_t k);
    QovStatus (*setSiteData)(DvxCall* call, void* data);
    void*     (*getSiteData)(DvxCall* call);
    QovStatus (*assignResult)(DvxCall* call, const char* text, int64_t len);
    const char* (*callName)(DvxCall* call, int32_t* len);
    QOVJournal* (*callJournal)(DvxCall* call);

    /* Runs. run: one block of a method on a slot (DVX_S_ORDER after runTerm of the slot). */
    QovStatus (*run)(DvxExec* e, DvxMethod* m, int32_t block);
    /* quickRun: the same without tracing: no trace or start and end lines, and calls of setop
    ** leave the slot's printing as it is, for the whole run and what it calls. */
    QovStatus (*quickRun)(DvxExec* e, DvxMethod* m, int32_t block);
    /* runInit: starts the program's run on the record's slot (null: every slot): object
    ** instances that runTerm destroyed are made again and the program statements run. */
    QovStatus (*runInit)(DvxCompiler* c, const DvxRunRec* rec);
    /* runTerm: ends the program's run on the record's slot (null: every slot): destroys its
    ** object instances, flushes its journal, refuses runs until runInit; DVX_S_ORDER while
    ** a run is in progress on the slot. */
    QovStatus (*runTerm)(DvxCompiler* c, const DvxRunRec* rec);

    /* Execution interface: compiled FUNCTIONs run from native code */
    DvxFunction* (*findFunction)(DvxCompiler* c, const char* name, int64_t len);
    /*
    ** Runs a FUNCTION whose parameters are numeric or arrays on slot e: args
    ** holds n = parameter count values, one per parameter in order (the entry
    ** of an array parameter is not read: the array bound with bindArrayArg
    ** is passed). QOV_S_BADARG for a character parameter or result (use
    ** callFunction), DVX_S_ORDER for an array parameter with nothing bound.
    */
    QovStatus (*runFunction)(DvxFunction* f, DvxExec* e, const double* args, int32_t n,
                             double* result);
    QovStatus (*langFunction)(DvxCompiler* c, const char* name, int64_t len, void** handle,
                              DvxLangEntry* entry);
    /*
    ** Binds array parameter k (numbered from 1) of FUNCTION f
    ** for slot e to count contiguous doubles at elements, which the function
    ** reads and writes in place while it runs from runFunction or
    ** callFunction. The binding stays until replaced; elements must outlive
    ** it. QOV_S_BADARG when k is not an array parameter.
    */
    QovStatus (*bindArrayArg)(DvxFunction* f, DvxExec* e, int32_t k, double* elements, int64_t count);
    /*
    ** Runs FUNCTION f on slot e with any parameters: args holds n = parameter
    ** count values (numeric: num; character: text and length, blank-padded or
    ** cut to the parameter's length; array: elements and count, or null
    ** elements for the array bound with bindArrayArg). The result goes to
    ** result->num, or for a character function to result->text and
    ** result->length, which stay valid until the next call on the slot.
    */
    QovStatus (*callFunction)(DvxFunction* f, DvxExec* e, const struct DvxValue* args, int32_t n,
                              struct DvxValue* result);

    /* Two-dimensional arrays */
    QovStatus (*setArrayDimensions)(DvxSymbol* s, int64_t rows, int64_t cols);  /* before placement */
    /* The elements of a numeric array for slot e, row after row, with its rows and columns (a
    ** one-dimensional array: count rows, 1 column); null when its elements are not contiguous. */
    double*   (*arrayValue)(DvxSymbol* s, DvxExec* e, int64_t* rows, int64_t* cols);

    /*
    ** Asks the runs on slot e to end (on 1) or lets them run again (on 0).
    ** Safe from any thread, also while the slot runs (a time limit, a give-up):
    ** every loop tests the request on each pass, and a run that sees it ends
    ** with DVX_S_STOPPED and a journal line naming its method. The request
    ** stays until cleared.
    */
    QovStatus (*stopRuns)(DvxExec* e, int32_t on);

    /*
    ** The back end that runs block b of method m untraced: 1 native code, 0 the
    ** interpreter (native code switched off by the setting "OSENV.DORVEX_JIT"
    ** = 0, or a construct it does not compile); -1 for no such block. Traced
    ** runs (printing on) always use the interpreter.
    */
    int32_t   (*nativeCode)(DvxMethod* m, int32_t block);

    /*
    ** A link record attached to the storage of symbol s on slot e (an alias:
    ** of its target), one per slot. The compiler keeps the caller's pointer;
    ** the record must outlive the compiler object. Attach on the control
    ** thread before the slots run; slotLink reads it (null: none attached)
    ** and may be called from the slot's own thread while the slot runs.
    */
    QovStatus (*setSlotLink)(DvxSymbol* s, DvxExec* e, DvxLink* link);
    DvxLink*  (*slotLink)(DvxSymbol* s, DvxExec* e);

    /*
    ** The variable of element index (0-based) of array s when the array
    ** names its elements (ARRAY A{2} X Y;), else null; index outside the
    ** array: null.
    */
    DvxSymbol* (*arrayElementSymbol)(DvxSymbol* s, int64_t index);

    /*
    ** The parameters of FUNCTION f: their count, and for k from 1 to it
    ** parameter k's type ('n' or 'c') into *type and 1 into *isArray for an
    ** array parameter (name[*]), else 0 (either pointer may be null); -1
    ** without a function. Checks may ask it of a function found by
    ** findFunction while they run.
    */
    int32_t   (*functionParam)(DvxFunction* f, int32_t k, char* type, int32_t* isArray);

    /*
    ** The value addresses of n numeric variables on slot e in one call, in
    ** order: out[k] is what numAddress gives for s[k] (null for a null
    ** symbol or where numAddress gives null). For callers that set many
    ** variables of a slot between runs; QOV_S_BADARG for a null list or n < 0.
    */
    QovStatus (*numAddresses)(DvxSymbol* const* s, int32_t n, DvxExec* e, double** out);

    /*
    ** The journal slot e writes into from now on: its runs' messages, the
    ** functions' run-time messages (slotJournal answers it) and its trace
    ** lines. j stays the caller's and must outlive the slot's runs; null
    ** gives the slot its own journal back. QOV_S_BADARG for a null slot.
    */
    QovStatus (*setSlotJournal)(DvxExec* e, QOVJournal* j);

    /*
    ** The element (0-based) of character array or reference argument k of
    ** a run, as argArray gives numeric ones: its text record on the running
    ** slot, which assignText writes; null for another argument, an index
    ** outside the array, or while checking.
    */
    DvxText*  (*argArrayText)(DvxCall* call, int32_t k, int64_t index);

    /*
    ** Binds plain argument k of a run (neither an array nor a reference) to
    ** n = rows x cols values (cols 0: rows values): a numeric variable
    ** receives the first one, or the missing value when n is 0. Arrays and
    ** references are written element by element (argArray, matrixValue).
    ** DVX_S_SEMANTIC for an argument no value can be written to (a literal,
    ** an expression, an object instance); QOV_S_BADARG for a character or
    ** array argument, while checking, or a negative count.
    */
    QovStatus (*bindResult)(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const double* values);
    /*
    ** The same for a character variable with 56-byte text records: the first
    ** text, or missing's when n is 0 (a null missing: blanks), blank-padded
    ** or cut to the variable's length.
    */
    QovStatus (*bindResultText)(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const DvxText* values,
                                const DvxText* missing);

    /*
    ** numAddresses through places the caller keeps, one per variable: while
    ** the compiler's storage layout stays as it was when place k was made
    ** for s[k], out[k] is made from the slot's segments as they are now
    ** (a variable bound to a data vector follows the row bound since)
    ** without looking s[k] up again; otherwise s[k] is looked up and place
    ** k made anew. Places hold no slot: one list serves every slot of the
    ** compiler. QOV_S_BADARG for a null list or n < 0.
    */
    QovStatus (*numAddressesAt)(DvxSymbol* const* s, int32_t n, DvxExec* e, DvxPlace* places, double** out);

    /*
    ** numAddressesAt over a list the caller keeps for the same variables
    ** call after call: while the layout is the list's and s holds the
    ** variables the list was made for, out is the slot's segments plus the
    ** kept offsets (a variable bound to a data vector follows the row bound
    ** since); otherwise the places are made as numAddressesAt makes them
    ** and the list kept whole when every one of them holds for the layout.
    ** QOV_S_BADARG for a null list or n outside 0 to DVX_PLACE_LIST.
    */
    QovStatus (*numAddressesKept)(DvxSymbol* const* s, int32_t n, DvxExec* e, DvxPlaceList* list, double** out);

    /*
    ** The slot's table of segment bases and the storage layout it serves:
    ** while the compiler's layout stays *layout, a place p numAddressesAt
    ** made under it (p.segment not 0xFFFFFFFF and below *count) lies at
    ** table[p.segment] + p.offset, the entry following the row bound to its
    ** segment since. Null (count 0, layout 0) for a null slot or one not
    ** prepared for the present layout.
    */
    char* const* (*slotTable)(DvxExec* e, uint64_t* layout, uint32_t* count);

    /*
    ** Why a run on slot e gave a missing value: the first operation since
    ** clearRunFailure whose result came out missing, in either back end, as
    ** the end of a sentence ("a division by zero in method BOND at line 12";
    ** "a missing argument to EXP (RATE has no value) in ...")
    ** into buf (cap bytes with the terminating NUL). Its length, 0 when no
    ** operation gave a missing value since.
    */
    int32_t (*runFailure)(DvxExec* e, char* buf, int32_t cap);
    QovStatus (*clearRunFailure)(DvxExec* e);

    /*
    ** pushText for text read out of a method file: its first line is line
    ** `line` of the file and starts at column `column` there, its further
    ** lines are the file's next ones from their first column. Compile and
    ** run messages of the methods it holds then give the file's lines and
    ** columns, and runFailure names "line L of its method file". A line or
    ** column below 1 is QOV_S_BADARG.
    */
    QovStatus (*pushTextAt)(DvxCompiler* c, const char* text, int64_t len, int32_t line, int32_t column);

    /*
    ** Makes array s one the code reads by subscript only: an assignment to
    ** an element, an ARRAY statement naming it, and passing it whole to a
    ** function, routine or CALL fail the compile ("The array %s is read
    ** only."), so its values stay what the host writes. Before the code
    ** using s is compiled (DVX_S_ORDER after); QOV_S_BADARG for a symbol
    ** that is not an array.
    */
    QovStatus (*setReadOnly)(DvxSymbol* s);

    /*
    ** Whether method m's statements may assign the variable of name (len
    ** bytes, any case, trailing blanks not counted), known once the method
    ** is parsed: 1 when an assignment or iterative DO targets it, an alias
    ** of it or an array naming it among its elements, when it is a plain
    ** argument of a CALL or call statement or one of the method's OUTARGS,
    ** or when the method runs another (RUNMETHOD); 0 when none does; -1
    ** without a method or a name.
    */
    int32_t (*methodAssigns)(DvxMethod* m, const char* name, int64_t len);

    /*
    ** setDataVectors(e, rows, n) after a binding the caller keeps: while
    ** *kept is the last binding of slot e's data vectors (no row bound nor
    ** data vector defined on the slot since, by this operation or
    ** another), made under the present storage layout for a list of n rows
    ** binding at most 64 data vectors, only the rows whose bit is set in
    ** changed (bit k: rows[k]) are bound and the others are taken as bound
    ** then; otherwise every row is bound as setDataVectors binds them. Where the rows
    ** outside changed are the ones the kept binding had, the slot is then
    ** as setDataVectors leaves it; *kept becomes this binding.
    ** QOV_S_BADARG as setDataVectors, and for a null kept.
    */
    QovStatus (*setDataVectorsKept)(DvxExec* e, void* const* rows, int32_t n, uint64_t changed, DvxBinding* kept);

    /*
    ** The word holding compiler c's storage layout (null for a null c),
    ** to be read with a relaxed atomic load: while it reads as the layout
    ** slotTable gave with a table, that table stays where it was with at
    ** least the count it gave, and the places made under the layout hold
    ** (a segment's entry still follows the row bound to it). The word
    ** lives as long as c, and no other compiler object of the process
    ** ever holds the same layout.
    */
    const uint64_t* (*layoutWord)(DvxCompiler* c);
};

/*
** The task query: 1 while the language processor is still in use for the
** host task, that is while a compiler object made for that task (creation
** record field task) has not been destroyed, in any "dorvex" record of the
** process; 0 otherwise, also for a null task or record. The end of a code
** submission asks it before it ends the task's language processor.
*/
typedef int32_t (*DvxTaskQuery)(ExtensionRec* ext, void* task);

/* The extension record of "dorvex" (version 1.0.1). */
struct DorvexExt {
    ExtensionRec  base;       /* 0 */
    const DvxApi* api;        /* 80: the operation table */
    DvxTaskQuery  taskInUse;  /* 88: the task query */
};
static_assert(offsetof(DorvexExt, api) == 80);
static_assert(offsetof(DorvexExt, taskInUse) == 88);

}  // extern "C"
