/*
** Internal records of the method compiler: tokens and syntax trees of the
** front end, symbols and their storage, the register bytecode, compiled
** units and the per-slot execution state. Shared by the front end
** (dvx_parse.cpp), code generation (dvx_gen.cpp), the interpreter
** (dvx_vm.cpp) and the compiler object (dvx_compiler*.cpp).
*/
#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qov/dorvex.h"

namespace dvx {

/* ------------------------------------------------------- Missing values */

/* The bit patterns: underscore, standard, then A..Z downwards from 0xFFFFFD. */
inline constexpr uint64_t kMissUnderscore = 0xFFFFFF0000000000ull;
inline constexpr uint64_t kMissStandard   = 0xFFFFFE0000000000ull;
inline constexpr uint64_t kMissA          = 0xFFFFFD0000000000ull;
inline constexpr uint64_t kMissStep       = 0x0000010000000000ull;

inline double missBits(uint64_t b) { return std::bit_cast<double>(b); }
inline uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }
inline double missing() { return missBits(kMissStandard); }
/* The missing value of a letter 'A'..'Z', '_' or '.'. */
inline double missingOf(char c) {
    if (c == '_') return missBits(kMissUnderscore);
    if (c >= 'A' && c <= 'Z') return missBits(kMissA - kMissStep * uint64_t(c - 'A'));
    return missing();
}
inline bool isMiss(double d) { return d != d; }

/* ------------------------------------------------------------- Tokens */

enum Tok : int32_t {
    T_END = 0,   /* end of text */
    T_NAME,      /* name (may hold dots and #) */
    T_NUM,       /* number literal */
    T_STR,       /* quoted text */
    T_MISS,      /* missing literal: ".", "._", ".A" .. ".Z" */
    T_SEMI, T_LPAREN, T_RPAREN, T_LBRACK, T_RBRACK, T_LBRACE, T_RBRACE, T_COMMA,
    T_PLUS, T_MINUS, T_STAR, T_SLASH, T_POW, T_CONCAT, T_DOLLAR,
    T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE, T_AND, T_OR, T_NOT,
    T_BAD,       /* a character the language does not use */
};

struct Token {
    Tok         kind;
    std::string text;   /* name upper-cased, string contents, number text */
    std::string raw;    /* the name as written */
    double      num;    /* T_NUM value, T_MISS value */
    int32_t     line;
    int32_t     col;
    size_t      start;  /* byte offsets into the source */
    size_t      end;
    bool inFile = false; /* line and col are those of its method file */
};

/*
** Where a line of a text compiled lies in its method file: the file's line
** (0: the line is the text's own) and how many columns right of the file's
** first one the line's first byte stands.
*/
struct FileSpot {
    int32_t line = 0;
    int32_t shift = 0;
};
using LineMap = std::vector<FileSpot>; /* by line of the text, from its first */

/* ---------------------------------------------------------- Syntax tree */

enum ExprKind : int32_t {
    E_NUM, E_STR, E_MISS, E_NAME, E_INDEX, E_CALL, E_METHODCALL, E_UNARY, E_BINARY, E_IN,
};

struct Expr {
    ExprKind    kind;
    int32_t     op = 0;          /* T_* of an operator */
    double      num = 0;         /* literal value */
    std::string str;             /* name (upper-cased) or text */
    std::string raw;             /* name as written; method name of E_METHODCALL */
    const char* srcText = nullptr; /* the expression's source: a place in its unit's text */
    uint32_t    srcLen = 0;      /* and its bytes */
    int32_t     line = 0;
    int32_t     col = 0;
    std::vector<std::unique_ptr<Expr>> kids;

    Expr() = default;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    /* Frees the operands one by one, so a long operator chain does not recurse. */
    ~Expr() {
        std::vector<std::unique_ptr<Expr>> pending;
        for (auto& k : kids) pending.push_back(std::move(k));
        while (!pending.empty()) {
            std::unique_ptr<Expr> x = std::move(pending.back());
            pending.pop_back();
            for (auto& k : x->kids) pending.push_back(std::move(k));
            x->kids.clear();
        }
    }
    /* The expression's source text. */
    std::string src() const { return srcText ? std::string(srcText, srcLen) : std::string(); }
};

/* Most levels of nested statements, and of nested expressions, a text may have. */
inline constexpr int32_t kMaxNesting = 200;

enum StmtKind : int32_t {
    S_ASSIGN, S_IF, S_DO, S_DOITER, S_DOWHILE, S_DOUNTIL, S_SELECT, S_CALL, S_RETURN,
    S_LEAVE, S_CONTINUE, S_ARRAY, S_LENGTH, S_RETAIN, S_DECLARE, S_RUNMETHOD, S_EXPRCALL,
    S_OUTARGS, S_EMPTY,
};

struct Stmt {
    StmtKind kind;
    int32_t  line = 0;
    int32_t  col = 0;
    std::unique_ptr<Expr> target;         /* assignment target, DO variable */
    std::unique_ptr<Expr> e1, e2, e3;     /* value; IF condition; DO from/to/by; SELECT subject */
    std::unique_ptr<Expr> whileCond;      /* iterative DO with WHILE */
    std::unique_ptr<Expr> untilCond;      /* iterative DO with UNTIL */
    std::vector<std::unique_ptr<Stmt>> body;   /* THEN branch, DO body, WHEN bodies */
    std::vector<std::unique_ptr<Stmt>> other;  /* ELSE branch, OTHERWISE */
    std::vector<std::vector<std::unique_ptr<Expr>>> whenValues; /* SELECT: values per WHEN */
    /* declarations */
    std::string name;                     /* ARRAY/DECLARE/RUNMETHOD name (upper), class name */
    std::string raw;                      /* name as written */
    std::string className;                /* DECLARE class */
    int64_t     dim = -1;                 /* ARRAY dimension (elements); -1 "*" */
    int64_t     cols = 0;                 /* ARRAY [rows, cols]: the columns, else 0 */
    bool        isChar = false;           /* ARRAY $ */
    int32_t     charLen = 0;              /* ARRAY $ length */
    int32_t     block = -1;               /* RUNMETHOD section */
    std::vector<std::string> names;       /* ARRAY elements, LENGTH/RETAIN names, OUTARGS */
    std::vector<std::string> rawNames;
    std::vector<int32_t>     lengths;     /* LENGTH: -1 numeric, else character length */
    std::vector<std::unique_ptr<Expr>> values; /* ARRAY initial values, RETAIN values (null: none) */
};

struct Method;
struct Function;

/* A parsed method, function or program-level piece. */
enum UnitKind : int32_t { U_METHOD, U_FUNCTION, U_SUBROUTINE, U_PROGRAM };

struct Param {
    std::string name;     /* upper-cased */
    bool        isChar;
    int32_t     charLen;
    bool        isArray = false;  /* name[*]: a numeric array passed by reference */
};

/* The frame record of an array parameter: the caller's elements, one after the other. */
struct ArrayRef {
    double* base;
    int64_t count;
};
/* Frame bytes of a parameter. */
inline uint32_t paramBytes(const Param& p) {
    uint64_t n = p.isArray ? sizeof(ArrayRef) : p.isChar ? sizeof(DvxText) + uint64_t(p.charLen) : 8;
    return uint32_t((n + 7) & ~uint64_t(7));
}

struct ParsedUnit {
    UnitKind    kind;
    std::string name;                 /* upper-cased */
    std::string raw;                  /* as written */
    int32_t     methodKind = 0;       /* METHOD KIND= code, 0 none */
    std::string desc;                 /* DESC= / LABEL= */
    int32_t     line = 0;
    int32_t     col = 0;
    std::vector<std::unique_ptr<Stmt>> blocks[DVX_BLOCK_COUNT]; /* method blocks */
    bool        hasBlock[DVX_BLOCK_COUNT] = {};
    std::vector<std::unique_ptr<Stmt>> body;  /* function / program statements */
    std::vector<Param> params;
    bool        retChar = false;
    int32_t     retLen = 0;
    std::string sourceText;           /* the unit's text (repeated-definition test) */
    std::shared_ptr<const std::string> text; /* the whole text parsed: its expressions point into it */
    std::shared_ptr<const LineMap> lines;    /* the text's lines in their method file; null: none */
    bool fileLines = false;                  /* its positions are those of its method file */
    Method*     method = nullptr;     /* declared: the method's record */
    Function*   function = nullptr;   /* declared: the function's record (null: a tolerated repeat) */
};

/* Front end: parse text into units. wrapped: the text is one method body
** (METHOD, ENDMETHOD, FUNCTION, SUBROUTINE refused). On failure, line,
** column and message of the first error. lines, when given, places the
** text's lines in their method file: the tokens of a mapped line, the
** error and the units beginning there carry the file's positions. */
struct ParseError {
    int32_t     line = 0;
    int32_t     col = 0;
    std::string message;
};
bool parseText(const std::string& text, bool wrapped, std::vector<std::unique_ptr<ParsedUnit>>* out, ParseError* err,
               std::shared_ptr<const LineMap> lines = nullptr);
int32_t methodKindCode(const std::string& upperWord);  /* 0 unknown */
int32_t blockCode(const std::string& upperWord);       /* -1 unknown */
void upcase(std::string* s);

/* -------------------------------------------------------------- Storage */

/* An operand: the byte offset in a segment. Segment 0 is the running
** frame, 1 the constants, every other one a storage chunk or a PDV. */
inline constexpr uint16_t SEG_FRAME = 0;
inline constexpr uint16_t SEG_CONST = 1;

struct Ref {
    uint16_t seg;
    uint32_t off;
};

struct Compiler;
struct ObjClass;

struct Symbol {
    Compiler*   owner;          /* the compiler object */
    std::string name;           /* as declared */
    std::string key;            /* upper-cased */
    char        type = 'n';     /* 'n' numeric, 'c' character */
    char        shape = 'v';    /* 'v' scalar, 'a' array, 'm' matrix or reference block */
    int32_t     charLen = 8;    /* character capacity */
    int64_t     count = 0;      /* elements of an array or matrix */
    int64_t     cols = 0;       /* columns of a two-dimensional array (rows = count / cols), 0: one dimension */
    Symbol*     alias = nullptr;/* target of an alias */
    bool        placed = false; /* storage assigned */
    Ref         ref{};          /* storage (arrays: their own elements) */
    bool        implicit = false;    /* made by first use in code */
    bool        used = false;        /* referenced by generated code */
    bool        isConst = false;     /* numeric constant */
    double      constValue = 0;
    uint8_t     state = 0;           /* state byte of the state test */
    uint8_t     flags = 0;           /* host flag byte */
    bool        runtimeRef = false;  /* runtime-data reference */
    bool readOnly = false;           /* an array the code reads by subscript only (setReadOnly) */
    ObjClass*   objClass = nullptr;  /* object instance symbol */
    DvxLink     link{};
    bool        hasLink = false;
    std::vector<DvxLink*> slotLinks; /* records attached to the storage of each slot, null: none */
    void*       data = nullptr;      /* attached data record */
    int32_t     arrayId = -1;        /* entry in Compiler::arrays */
    int32_t     pdvIndex = -1;       /* PDV bound to, -1 own storage */
    bool        hasRetain = false;   /* RETAIN / ARRAY initial value */
    double      retainNum = 0;
    std::string retainText;
    std::vector<Symbol*> elements;   /* named elements of an array, by index (null: own) */
    std::vector<double>  initValues; /* array initial values */
    std::vector<std::string> initTexts; /* character array initial values */
    int32_t     id = 0;              /* index in Compiler::symbols */
};

/* An array's element addresses, read by the interpreter at every access (hot fields first). */
struct ArrayInfo {
    double           limit;      /* count + 1: subscripts from 1 to below it are in range */
    Ref              base;
    uint32_t         stride;
    bool             contiguous; /* elements at base + stride * i */
    char             type;       /* 'n' or 'c' */
    int64_t          count;
    int64_t          cols;       /* columns of a two-dimensional array, else 0 */
    Symbol*          sym;
    std::vector<Ref> elems;      /* when not contiguous */
};

/* Address of element i (0-based) of an array for a slot's address table. */
inline char* elemAddr(const ArrayInfo& a, char** B, int64_t i) {
    if (a.contiguous) return B[a.base.seg] + a.base.off + uint64_t(i) * a.stride;
    const Ref& r = a.elems[size_t(i)];
    return B[r.seg] + r.off;
}

/* --------------------------------------------------------------- Code */

enum Op : uint16_t {
    OP_NOP, OP_MOV, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_POW, OP_NEG, OP_NOT, OP_AND, OP_OR,
    OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE,
    OP_JMP, OP_JF, OP_JT,
    OP_JNEQ, OP_JNNE, OP_JNLT, OP_JNLE, OP_JNGT, OP_JNGE,   /* jump when the comparison is false */
    OP_JEQ, OP_JNE, OP_JLT, OP_JLE, OP_JGT, OP_JGE,         /* jump when the comparison holds */
    OP_DOTEST, OP_DOSTEP,
    OP_MATH1, OP_MATH2, OP_VARF,
    OP_AGET, OP_ASET, OP_TAGET, OP_TASET,
    OP_TMOV, OP_TCAT, OP_TEQ, OP_TNE, OP_TLT, OP_TLE, OP_TGT, OP_TGE,
    OP_TFN, OP_TNUM, OP_TVAR,
    OP_RCALL, OP_UCALL, OP_RUNM, OP_RAND, OP_STREAMINIT, OP_SETOP,
    OP_TRACE, OP_RET, OP_RETV, OP_FILLM, OP_TINIT, OP_TBLANK,
    OP_RAGET, OP_RASET, OP_RADIM,   /* element of an array parameter (x: its frame offset); its count */
    OP_AGET2, OP_ASET2, OP_TAGET2, OP_TASET2,  /* element (b, c) of a two-dimensional array x */
};

/* True for the operations whose x is a jump target. */
inline bool isJump(uint16_t op) {
    return op == OP_JMP || op == OP_JF || op == OP_JT || op == OP_DOTEST || op == OP_DOSTEP ||
           (op >= OP_JNEQ && op <= OP_JGE);
}

/* One instruction: operation, three operands, one immediate. */
struct Ins {
    uint16_t op;
    uint16_t sa, sb, sc;     /* segments of a, b, c */
    uint32_t a, b, c;        /* byte offsets */
    uint32_t x;              /* jump target, function or site index */
};
static_assert(sizeof(Ins) == 24);

/* ------------------------------------------------------- Run form */

/*
** The form the interpreter runs: each instruction carries the address of
** its handler, constant operands as immediates, array accesses with their
** subscripts, and the common sequences fused into one instruction (an
** element read with its use, multiply with add, step with test). Built
** from a unit's code by lowerUnit; one run-form instruction per kept
** sequence, jumps renumbered. A fused instruction writes every
** intermediate its parts wrote, so the values in storage are the same,
** except in its _D form, used when no later instruction can read it.
*/
#define DVX_REL6(X, F) X(F##_EQ) X(F##_NE) X(F##_LT) X(F##_LE) X(F##_GT) X(F##_GE)
#define DVX_ARITH4(X, F) X(F##_ADD) X(F##_SUB) X(F##_MUL) X(F##_DIV)
/* Forms that write an intermediate, then the same without the write (_D: nothing reads it). */
#define DVX_LOPS_W(X, D)                                                                     \
    X(STEP##D) X(NEGMULEXP##D) X(MULADD##D) X(TMULADD##D) X(MULSUB##D) X(TMULSUB##D) X(NEGMUL##D)                       \
    DVX_ARITH4(X, AL##D) DVX_ARITH4(X, AR##D) DVX_ARITH4(X, AA##D)                           \
    DVX_REL6(X, AJN##D) DVX_REL6(X, AJY##D)
#define DVX_LOPS(X)                                                                          \
    X(SLOW) X(MOV) X(MOVI) X(ADD) X(SUB) X(MUL) X(DIV) X(ADDI) X(MULI) X(DIVI) X(RSUBI)      \
    X(RDIVI) X(NEG) X(EXP) X(AGET) X(ASET) X(AGETC) X(ASETC) X(JMP) X(JF) X(JT) X(DOTEST) X(DOSTEP) X(RET)     \
    X(TRACE) DVX_REL6(X, JN) DVX_REL6(X, JY) DVX_REL6(X, JNI) DVX_REL6(X, JYI)               \
    DVX_REL6(X, IJN) DVX_REL6(X, IJY) DVX_LOPS_W(X, ) DVX_LOPS_W(X, _D)                     \
    DVX_ARITH4(X, PA) DVX_ARITH4(X, QA) X(MULADD_QA) X(MULADD_D_QA)

enum LOp : uint16_t {
#define DVX_LOP_ENUM(n) L_##n,
    DVX_LOPS(DVX_LOP_ENUM)
#undef DVX_LOP_ENUM
    L_COUNT
};

/*
** One run-form instruction. Operands by form (p = [sb:b], q = [sc:c],
** d = [sa:a], E = element [arr] at [si:i] + k, E2 = element [arr2] at
** [si2:i2] + k2, T = [st:t], T2 = [st2:t2], S = [si:i]):
**   SLOW   the instruction sop with a, b, c, x as generated
**   MOV d = p; MOVI d = imm; ADD..DIV d = p op q; ADDI, MULI, DIVI d = p op imm;
**   RSUBI d = imm - q; RDIVI d = imm / q; NEG d = -p; EXP d = exp(p);
**   AGET, ASET d = E, E = p on any array; AGETC, ASETC on a contiguous numeric array,
**   whose count, first element and segment the instruction carries (n, e, se), as
**   do all fused element forms; JF, JT on d; JMP; DOTEST, DOSTEP d (variable), p (end), q (step);
**   MULADD T = p*q, d = S + T; TMULADD d = T + S; MULSUB d = S - T; TMULSUB d = T - S;
**   NEGMUL T = -S, d = T * q; NEGMULEXP T = -S, T2 = T * q, d = exp(T2);
**   AL_op T = E, d = T op q; AR_op T = E, d = p op T; AA_op T = E, T2 = E2, d = T op T2;
**   JN_rel, JY_rel: jump to x when d rel p fails (JN) or holds (JY); JNI, JYI: d rel imm;
**   AJN, AJY: T = E, then T rel p; IJN, IJY: d = p + imm, then d rel imm2;
**   STEP (a search loop's step): d = p + imm; to x when (d rel1 imm2) is j1; T = element
**   [arr] at d + k; to y when (T rel2 q) is j2. rel1 and rel2 are masks (relMask).
**   When y is the STEP itself and p is d, the handler runs the next pass at once,
**   with d kept in a register (still written each pass).
**   PA_op, QA_op, MULADD_QA, MULADD_D_QA: ADD..DIV and MULADD with p (PA) or q (QA)
**   taken from the register that holds the previous instruction's result, which
**   that instruction also wrote to p or q (see writesAcc).
*/
struct LIns {
    const void* h;         /* the interpreter's handler of op */
    uint16_t    op;        /* L_* */
    uint16_t    sop;       /* SLOW: the generated operation */
    uint16_t    sa, sb, sc;/* segments of d, p, q */
    uint16_t    si, si2;   /* segments of the subscripts (S of the multiply forms) */
    uint16_t    st, st2;   /* segments of the intermediates */
    uint32_t    a, b, c;   /* offsets of d, p, q */
    uint32_t    x;         /* jump target (run-form number); SLOW: the generated x */
    uint32_t    i, i2;     /* offsets of the subscripts */
    uint32_t    t, t2;     /* offsets of the intermediates */
    uint32_t    arr, arr2; /* array numbers */
    double      k, k2;     /* constant subscript offsets */
    uint64_t    n, n2;     /* element counts of contiguous numeric arrays */
    uint32_t    e, e2;     /* their first elements' offsets */
    uint16_t    se, se2;   /* and segments */
    uint32_t    org, org2; /* generated instruction of the first and second part (positions) */
    double      imm, imm2; /* immediates */
    uint32_t    y;         /* STEP: the second jump target */
    uint8_t     m1, m2;    /* STEP: relation masks */
    uint8_t     j1, j2;    /* STEP: jump when the relation gives this (0 or 1) */
    uint8_t     self;      /* STEP: y is this instruction and p is d: the loop stays inside */
    uint8_t     fixedQ;    /* STEP: q shares no byte with d or T, so one read serves every pass */
    uint8_t     quiet;     /* the head of a loop that ends by itself: a jump back here tests no stop */
};

/*
** True for the run-form operations whose handler leaves the value it wrote
** to d in the interpreter's result register, as well as in storage.
*/
inline bool writesAcc(uint16_t op) {
    return (op >= L_ADD && op <= L_RDIVI) || op == L_AGETC || (op >= L_NEGMULEXP && op <= L_AA_DIV) ||
           (op >= L_NEGMULEXP_D && op <= L_AA_D_DIV) || (op >= L_PA_ADD && op <= L_MULADD_D_QA);
}

/* Relation r (0..5: = ^= < <= > >=) as a mask over the three-way order -1, 0, 1 (bits 0, 1, 2). */
inline uint8_t relMask(int32_t r) {
    static const uint8_t kMask[6] = {0x2, 0x5, 0x1, 0x3, 0x4, 0x6};
    return kMask[r];
}

/* A registered function (or object method). */
struct FnReg {
    FunctionDesc desc;
    std::string  name;                /* upper-cased */
    std::vector<DvxArgShape> shapes;
    ObjClass*    cls = nullptr;       /* object method: its class */
};

struct ObjClass {
    Compiler*     owner;
    std::string   name;               /* upper-cased */
    DvxObjCreate  create;
    DvxObjDestroy destroy;
    void*         context;
    std::vector<std::unique_ptr<FnReg>> methods;
};

/* One argument of a call site. */
struct SiteArg {
    Ref         ref{};        /* value (numeric or text record) */
    DvxArgDesc  desc{};
    std::string text;         /* source text kept for desc.text */
    int32_t     arrayId = -1; /* array or matrix arguments */
    bool        writeBack = false; /* subroutine copy-out target */
    bool        passRef = false;   /* array parameter handed on from the caller's frame (ref) */
    Ref         param{};      /* user function: callee parameter slot */
};

/* A call site of a registered function, a user function or a method. */
struct Site {
    FnReg*        fn = nullptr;       /* registered function */
    int32_t       unit = -1;          /* user function unit */
    std::vector<SiteArg> args;        /* 0: result (registered) */
    Ref           result{};           /* user function result target */
    bool          resultChar = false;
    Ref           instance{};         /* object instance slot */
    Symbol*       instanceSym = nullptr;
    bool          hasInstance = false;
    void*         data = nullptr;     /* per-call-site data of the check */
    std::string   name;               /* as the call names it */
    int32_t       line = 0;
    int32_t       col = 0;
};

/* A list of operands of a variadic built-in. */
struct RefList {
    std::vector<Ref>  refs;
    std::vector<char> types;
};

struct Exec;
/* A unit's native code: runs the unit on slot e with its frame in place (B: the slot's
** address table; stop: the slot's stop request; unit: the unit's number). */
using NativeFn = QovStatus (*)(Exec* e, char** B, std::atomic<int32_t>* stop, int32_t unit);

/*
** Where a unit's native code lands: set once, by the compile in hand (which
** may finish on a thread of its own while the interpreter runs the unit);
** the slots' threads read it at each call. A unit whose run form is made
** again gets a new cell, so code made from its old form lands nowhere.
*/
struct NativeCell {
    std::atomic<NativeFn> fn{nullptr};
};

/* A compiled piece of code: a method block, a function, program statements. */
struct Unit {
    std::vector<Ins>      code;
    std::vector<uint32_t> pos;        /* line << 12 | column of each instruction */
    std::vector<Ins>      fast;       /* the code without trace instructions (printing off) */
    std::vector<uint32_t> fastPos;
    std::vector<LIns>     run;        /* run form of code (printing on) */
    std::vector<LIns>     runFast;    /* run form of fast */
    uint32_t              frameSize = 0;
    uint32_t              tempBase = 0;   /* frame offset of the first temporary */
    std::vector<std::pair<uint32_t, uint32_t>> textTemps; /* frame offset, capacity */
    std::string           label;      /* for listings and messages */
    std::vector<std::pair<uint32_t, std::string>> arrayParams; /* frame offset and name of each array parameter */
    int32_t               fnIndex = -1;
    std::shared_ptr<NativeCell> native =
        std::make_shared<NativeCell>();        /* native code of fast (null: the interpreter) */
    bool                  nativeTried = false; /* native code was asked for since the run form was made */
    std::vector<LIns>     nativeSlow; /* by position in fast: the steps native code leaves to the interpreter */
    std::shared_ptr<const std::string> source; /* the text compiled, whose lines the positions number; null: none */
    std::shared_ptr<const LineMap> lines;      /* source's lines in their method file; null: none */
    bool fileLines = false;                    /* the positions number the method file's lines */
};

/* The native code of u, null while there is none (the interpreter runs it). */
inline NativeFn nativeOf(const Unit& u) {
    return u.native != nullptr ? u.native->fn.load(std::memory_order_acquire) : nullptr;
}

struct Method {
    Compiler*   owner;
    std::string name;        /* as written */
    std::string key;         /* upper-cased */
    int32_t     kind = 0;
    bool        hidden = false;
    int32_t     blocks[DVX_BLOCK_COUNT];  /* unit per block, -1 none */
    bool        generated = false;
    /*
    ** What its statements assign, known once it is parsed: the targets of
    ** its assignments and iterative DOs, the plain arguments of its CALL
    ** and call statements and its OUTARGS (upper-cased, sorted, once
    ** each); assignsAny when a RUNMETHOD lets another method assign.
    */
    std::vector<std::string> assigns;
    bool assignsAny = false;
};

struct Function {
    Compiler*   owner;
    std::string key;
    UnitKind    kind;        /* U_FUNCTION or U_SUBROUTINE */
    std::vector<Param> params;
    std::vector<Ref>   paramRefs; /* frame offsets of the parameters */
    bool        retChar = false;
    int32_t     retLen = 0;
    int32_t     unit = -1;
    std::string sourceText;
    ParsedUnit* parsed = nullptr;
    bool        generated = false;
    std::vector<ArrayRef> bound;  /* arrays bound from native code: slot * params + parameter */
};

/* A storage chunk: its segment and size; per-slot memory made when sealed. */
struct Chunk {
    uint16_t seg;
    uint32_t size = 0;
    bool     sealed = false;
    std::vector<Symbol*> syms;
};

struct Pdv {
    Compiler*   owner;
    std::string name;
    int64_t     bytes;
    int64_t     elements;
    uint16_t    seg;
    std::vector<Symbol*> syms;   /* bound symbols */
    std::vector<std::pair<int64_t, int32_t>> charElems; /* strings-vector offset, length */
    int32_t     index;
};

/* A random stream: seed and a counter within the current draw key. */
struct Stream {
    uint64_t seed;
    uint64_t counter;
    uint64_t epoch;
};

/*
** The first operation on a slot whose result came out missing since the
** host last cleared the record (clearRunFailure): where it is and what it
** was given, so that the host can say why a run gave no value.
*/
inline constexpr int32_t kFailArith = 0;   /* + - * / and the steps of DO loops */
inline constexpr int32_t kFailMath1 = 1;   /* + Math1Id */
inline constexpr int32_t kFailMath2 = 100; /* + Math2Id */
inline constexpr int32_t kFailPower = 200; /* ** */
struct RunFailure {
    int32_t unit = -1; /* -1: none since cleared */
    uint32_t org = 0;  /* its generated instruction: in code when traced, else in fast */
    bool traced = false;
    int32_t fn = kFailArith;
    double p = 0, q = 0; /* its operands (a function's one argument twice) */
};

/* The state of one execution slot, on cache lines of its own (runs on other slots write theirs). */
struct alignas(64) Exec {
    Compiler*          owner;
    int32_t            slot;
    bool               prepared = false;
    std::vector<char*> bases;      /* address of each segment for this slot */
    std::vector<char*> own;        /* the slot's own memory per segment (chunks and PDVs) */
    uint64_t bindMark = 0;         /* counts the bindings of PDV segments (setDataVectorsKept) */
    char*              stack = nullptr;
    uint32_t           stackSize = 0;
    uint32_t           sp = 0;     /* first free byte of the stack */
    int32_t            depth = 0;  /* nesting of runs and calls */
    int32_t            print = 0;  /* 0 off, 1 PRINT, 2 PRINTALL */
    int32_t            quick = 0;  /* quick runs in progress: no tracing, setop ignored */
    bool               ended = false; /* the program's run on the slot was ended (runTerm) */
    QOVPool*           pool = nullptr;
    QOVJournal*        journal = nullptr;     /* the journal the slot writes into: its own or one given */
    QOVJournal*        ownJournal = nullptr;  /* the slot's own, made when first needed */
    uint64_t           keyPos = 0; /* draw key: position */
    uint64_t           keyState = 0; /* draw key: market state */
    uint64_t           epoch = 1;  /* changes with the draw key */
    Stream             stream{};   /* the slot's own stream */
    std::vector<void*> instances;  /* object instances made for this slot */
    std::atomic<int32_t> stop{0};  /* 1: the host asked the slot's runs to end (stopRuns) */
    RunFailure failure{};          /* the first operation whose result came out missing */
    char*              resultText = nullptr;  /* character result of the last native call */
    int64_t            resultCap = 0;
    ~Exec() { delete[] resultText; }
};

/* Function numbers of the built-in operations. */
enum Math1Id : uint32_t {
    M_ABS, M_SQRT, M_EXP, M_LOG, M_LOG10, M_SIN, M_COS, M_TAN, M_ASIN, M_ACOS, M_ATAN, M_INT,
    M_FLOOR, M_CEIL, M_SIGN, M_PROBNORM, M_PROBIT, M_MISSING, M_YEAR, M_MONTH, M_DAY, M_WEEKDAY,
    M_COUNT,
};
enum Math2Id : uint32_t { M2_MOD, M2_ROUND, M2_COUNT };
enum VarfId : uint32_t { V_MIN, V_MAX, V_SUM, V_MEAN, V_N, V_NMISS, V_COALESCE, V_MDY };
enum TfnId : uint32_t { TF_UPCASE, TF_LOWCASE, TF_TRIM, TF_STRIP, TF_LEFT };
enum TnumId : uint32_t { TN_LENGTH, TN_INDEX, TN_NUMVAL, TN_MISSING };
enum TvarId : uint32_t { TV_CATS, TV_CATX, TV_SUBSTR, TV_NUMTEXT };
/* Pseudo operations of the built-in table handled by code generation itself. */
inline constexpr uint16_t OPX_SPECIAL = 0xFFFF;
enum SpecialId : uint32_t { SP_RAND, SP_STREAMINIT, SP_SETOP };

/* Built-in functions known to code generation. */
struct Builtin {
    const char* name;
    int32_t     minArgs;
    int32_t     maxArgs;     /* -1: any */
    char        result;      /* 'n' or 'c' */
    uint16_t    op;          /* OP_MATH1, OP_MATH2, OP_VARF, OP_TFN, OP_TNUM, OP_TVAR, ... */
    uint32_t    id;          /* function number within its operation */
};
const Builtin* findBuiltin(const std::string& upperName);
/* The name of the built-in function id of operation op (OP_MATH1, ...); null for none. */
const char* builtinName(uint16_t op, uint32_t id);

/* A storage layout number no compiler object of the process had before (never 0). */
uint64_t freshLayout();

/* The compiler object. */
struct Compiler {
    const DvxApi* api;                 /* first: the public face */
    QOVHandle*    h;
    ExtensionRec* ext;
    void*         executor;
    DvxCreateParams params;
    QOVJournal*   cjournal;            /* compile-time journal */
    QOVPool*      pool;                /* compile-time pool */
    int32_t       slotCount;
    bool          repeatsOk = true;    /* DVX_MODE_REPEATS */
    bool          parsed = false;
    bool          allocated = false;
    bool          generatedOnce = false;
    std::string   pending;             /* text pushed and not parsed yet */
    LineMap pendingSpots;              /* where each line of pending lies in its method file */
    std::vector<std::pair<std::string, std::string>> pendingBodies; /* wrapped bodies (header, body) */
    std::vector<std::unique_ptr<ParsedUnit>> parsedUnits;   /* not compiled yet */
    std::vector<std::unique_ptr<ParsedUnit>> keptUnits;     /* compiled, kept for listings */
    std::vector<std::unique_ptr<Symbol>> symbols;
    std::unordered_map<std::string, Symbol*> symIndex;  /* by upper-cased name */
    std::vector<std::unique_ptr<Pdv>>    pdvs;
    std::vector<uint16_t> pdvSegs; /* segment of each PDV, by its index */
    std::vector<Chunk>                   chunks;
    size_t      sealedCount = 0;     /* chunks known sealed (all of them when equal to their count) */
    /* the storage layout: renewed whenever a symbol's type, shape, alias, class or place may
    ** change, so that places kept by numAddressesAt callers are made again */
    std::atomic<uint64_t> layout{freshLayout()};
    uint16_t      segCount = 2;
    std::vector<ArrayInfo>               arrays;
    std::vector<std::unique_ptr<Method>> methods;
    std::vector<std::unique_ptr<Function>> functions;
    std::vector<std::unique_ptr<FnReg>>  fns;
    std::vector<std::unique_ptr<ObjClass>> classes;
    std::vector<Unit>                    units;
    std::vector<std::unique_ptr<Site>>   sites;
    std::vector<RefList>                 lists;
    std::vector<int32_t>                 programUnits;  /* program statements, run by runInit */
    std::vector<char>                    consts;        /* constant segment */
    std::vector<uint32_t>                textConsts;    /* offsets of text records in consts */
    std::vector<std::unique_ptr<Exec>>   execs;
    std::string   formatXml;
    std::string   compiling;           /* name of the method being compiled */
    ParseError    lastErr;
    bool          hasErr = false;
    bool          refused = false;     /* the last failure was a refused check */
    void*         scopeWord = nullptr; /* the one symbol scope */
    Compiler*     liveNext = nullptr;  /* next compiler object not yet destroyed (task query) */
    bool          jit = true;          /* native code ("OSENV.DORVEX_JIT" not 0) */
    std::vector<std::shared_ptr<struct NativeJob>> nativeJobs; /* compiles finishing on threads of their own */
    std::mutex nativeMu;               /* guards nativeJobs: the slots' threads may ask for native code at once */
    bool          resolving = false;   /* call sites are being checked at parse */
    /* call sites checked at parse, kept while the compiler object lives (checks may keep what
    ** they were shown), and by their call expression until code generation takes them */
    std::vector<std::unique_ptr<Site>>       parseSites;
    std::unordered_map<const Expr*, Site*>   checkedSites;
};

/* Symbols and their storage (dvx_compiler_symbols.cpp); the error and journal lines (dvx_compiler.cpp). */
/* Places kept by callers are made again: a symbol's storage, type or shape may change. */
inline void layoutChanged(Compiler* c) { c->layout.store(freshLayout(), std::memory_order_relaxed); }
/*
** Slot e's table and own memory grown to n segments (at least 16 entries of table, so that the
** tables of two slots never share a cache line); a table that moves renews the layout, so that a
** table handed out under a layout stays where it was while the layout does.
*/
inline void growSlotTable(Exec* e, size_t n) {
    char** const before = e->bases.data();
    if (e->bases.capacity() < 16) e->bases.reserve(16);
    if (e->bases.size() < n) e->bases.resize(n, nullptr);
    if (e->own.size() < n) e->own.resize(n, nullptr);
    if (e->bases.data() != before) layoutChanged(e->owner);
}
Symbol* symFind(Compiler* c, const std::string& upperKey);
Symbol* symDeclare(Compiler* c, const std::string& name, char type, char shape);
/* follows aliases (in line: slots ask for addresses on every run) */
inline Symbol* symResolve(Symbol* s) {
    for (int guard = 0; s != nullptr && s->alias != nullptr && guard < 64; ++guard) s = s->alias;
    return s;
}
bool    symPlace(Compiler* c, Symbol* s); /* storage in the open chunk */
bool    sealChunks(Compiler* c);          /* per-slot memory of every open chunk */
void    fixTextConsts(Compiler* c);
void    refreshBases(Compiler* c);
void    compileError(Compiler* c, int32_t line, int32_t col, const std::string& msg);
void    journalLine(QOVJournal* j, int32_t level, const std::string& text);
int32_t arrayFor(Compiler* c, Symbol* s); /* builds or refreshes the ArrayInfo of s */

/* Declarations of freshly parsed units (dvx_gen.cpp), run at parse: methods find their
** records, functions get theirs, LENGTH, ARRAY, RETAIN and DECLARE make their symbols. */
QovStatus declareUnits(Compiler* c, std::vector<std::unique_ptr<ParsedUnit>>& units);
/* Code generation (dvx_gen.cpp): compiles every parsed (and declared) unit. */
QovStatus generateUnits(Compiler* c);

/* Call sites at parse (dvx_resolve.cpp): every call of a registered function or object
** method in the declared units gets its site and its check; DVX_S_REFUSED after a refusal. */
QovStatus resolveSites(Compiler* c, const std::vector<std::unique_ptr<ParsedUnit>>& units);
/* Name look-ups and constants shared by code generation and the checks at parse (dvx_compiler_calls.cpp). */
Function* findUserFunction(Compiler* c, const std::string& upperKey);  /* FUNCTION or SUBROUTINE, or null */
FnReg*    findRegistered(Compiler* c, const std::string& upperKey);    /* registered function, or null */
/* The object (resolved) an "object.method" key calls on, or null; *method its class's method of
** the name after the dot, null when the class has none. */
Symbol* findObjectCall(Compiler* c, const std::string& upperKey, FnReg** method);
Ref       addTextConst(Compiler* c, const std::string& s);             /* a text record in the constants */
/* The form of a scalar argument a of a call site: a literal (a missing value flagged), a
** variable (sym, read directly) or an expression. */
void scalarArgForm(DvxArgDesc* d, bool literal, const Expr* a, Symbol* sym);
/* A new site of call e of f (on the object instance, null: none) with its result argument
** described, not yet given its type, form and storage. */
void      beginSite(Site* st, const Expr* e, FnReg* f, Symbol* instance);
bool      callFree(const Expr* e);     /* the expression calls nothing */
bool      numericForm(const Expr* e);  /* numeric by its form alone (arithmetic, logic, literals) */
/* The message of an argument list that does not fit the function's shape entries, else "". */
std::string shapeMismatch(const FnReg* f, const Site* site);
/* Runs the compile-time check of a site's function: 0 accepts (also without a check). */
int32_t runSiteCheck(Compiler* c, Site* site);
/* Code generation's site of call e takes what the check at parse gave its twin (marks, site
** data); false when e was not checked at parse. */
bool adoptCheckedSite(Compiler* c, const Expr* e, Site* site);

/* Method records of freshly parsed units (dvx_compiler_symbols.cpp); false on a repeated name. */
bool registerParsedMethods(Compiler* c, std::vector<std::unique_ptr<ParsedUnit>>& units);
bool allocChunkFor(Exec* e, const Chunk& ch);
bool allocPdvFor(Exec* e, const Pdv& p);

/* Interpreter (dvx_vm.cpp). */
/* Inside the library only, so that its calls are direct (every valuation passes through them). */
#define DVX_INTERNAL __attribute__((visibility("hidden")))
DVX_INTERNAL QovStatus runUnit(Exec* e, int32_t unit, char* frame);
const void* const* runHandlers();          /* handler address of each L_* */
/* Run form (dvx_lower.cpp): fills u->run and u->runFast from u->code and u->fast, and
** drops the unit's native code. */
void      lowerUnit(const Compiler* c, Unit* u);

/*
** Loops that end by themselves within a bounded number of passes, found on
** code: one variable of the slot's own storage (the frame or a storage
** chunk) is set to a constant just before the loop, stepped by a constant
** once per pass and written by nothing else, and tested against a constant
** (or used as the subscript of an element read, whose range error ends the
** run) once per pass; the loop holds numeric instructions only (no call, no
** text, no nested run, no write to an array that holds the variable). Its
** passes are counted by running the variable's steps in the same
** arithmetic. A jump back into such a loop tests no stop request (in both
** back ends), so that a loop of a few passes needs no test per pass.
*/
struct LoopFacts {
    std::vector<uint8_t> quiet;  /* by instruction: the head of such a loop (a jump back to it tests no stop) */
    std::vector<uint8_t> exact;  /* by instruction: the loop's step, whose result is always finite */
};
LoopFacts loopFacts(const Compiler* c, const std::vector<Ins>& code);
/* True for the operations that write the number at their first operand. */
bool      writesFirst(uint16_t op);
/* Whether array arr may hold the 8 bytes at [seg:off] among its elements. */
bool      arrayHolds(const Compiler* c, uint32_t arr, uint16_t seg, uint32_t off);
void      lowerAll(Compiler* c);            /* again for every unit (an array's layout changed), native code too */
/* Runs a block on slot e; quick: untraced, without start and end lines, and setop leaves
** printing as it is, for the whole run (also what it calls). DVX_S_ORDER on an ended slot. */
DVX_INTERNAL QovStatus runMethodBlock(Exec* e, Method* m, int32_t block, bool quick = false);
QovStatus prepareExec(Exec* e);
void      textSet(DvxText* t, const char* s, int64_t n);
void      textView(const DvxText* t, const char** s, int64_t* n);
int32_t   cmpText(const DvxText* a, const DvxText* b);  /* -1, 0, 1; the shorter padded with blanks */
void      textMove(DvxText* d, const DvxText* s);       /* d = s, cut to d's room (a variable: padded) */
/* A text of room bytes in place at t: a blank-padded variable when blank is 1, else a temporary. */
void      textInit(DvxText* t, uint32_t room, uint32_t blank);
void      textBlank(DvxText* t);                        /* all of t's room blanks */
double    drawUniform(Exec* e, Stream* st);
QovStatus langRand(DvxLangCall* call, double* result);
QovStatus langStreaminit(DvxLangCall* call, double* result);
std::string disassemble(const Compiler* c, const Unit& u);

/* Steps of the interpreter that native code calls (dvx_vm.cpp); org is a position in fast. */
QovStatus slowStepOf(Exec* e, const Unit& u, const LIns& in);
QovStatus subscriptErrorOf(Exec* e, const Unit& u, uint32_t org, double iv, uint32_t arr);
QovStatus byZeroErrorOf(Exec* e, const Unit& u, uint32_t org);
QovStatus stopErrorOf(Exec* e, const Unit& u);
double*   numElemOf(const ArrayInfo& a, char** B, double iv);  /* null: out of range */
double    math1Of(uint32_t id, double x);
double    math2Of(uint32_t id, double x, double y);
double    powOf(double p, double q);
int32_t   cmpNumOf(double p, double q);
/* Records on e an operation whose result came out missing, unless one is recorded since the
** record was cleared; kept off the runs' path. */
void noteFailure(Exec* e, int32_t unit, uint32_t org, bool traced, int32_t fn, double p, double q);
/* The recorded operation as a sentence's end ("a division by zero in method M at line 3"),
** empty when none is recorded (dvx_compiler_exec.cpp). */
std::string failureText(const Exec* e);

/* Native back end (dvx_jit.cpp): native code for every unit of c that has none (its
** run form made anew), when c->jit is on; a unit it cannot compile stays interpreted. */
void      nativeCompile(Compiler* c);
/* Waits until every unit of c's compiles in hand runs the native code it keeps from then on (a
** quick build, its optimised code still coming, or the optimised code); the notes of the
** compiles ended go to c's compile journal. */
void nativeWait(Compiler* c);
/* Waits for c's compiles in hand to end, their optimised code in; their notes to c's compile journal. */
void nativeFinish(Compiler* c);

/* The native back end's cache on disk (dvx_jit_cache.cpp). */
struct NativeCache {
    bool on = false;
    std::string folder;   /* the folder of the entries */
    std::string name;     /* the entry of the present compile */
    bool logHits = false; /* an entry read is named in the compile journal ("OSENV.DORVEX_JIT_CACHE_LOG") */
};
/* The cache as the setting "OSENV.DORVEX_JIT_CACHE" gives it (its folder made 0700 where missing); off
** when set off or when the folder is not the user's own or others may write to it (noted once). */
NativeCache nativeCacheOpen(Compiler* c);
/* The entry name (hex) of code whose generator settings and code keys are these. */
std::string nativeCacheName(const std::string& settings, const std::string& key);
/* The object code of the present entry when it holds exactly these settings and key; an entry that is
** damaged or made otherwise is noted in c's compile journal and not used (false). */
bool nativeCacheRead(Compiler* c, const NativeCache& cache, const std::string& settings, const std::string& key,
                     std::string* object);
/* Keeps object code as the present entry (written whole under another name, then renamed). */
void nativeCacheWrite(const NativeCache& cache, const std::string& settings, const std::string& key,
                      const std::string& object);

}  // namespace dvx
