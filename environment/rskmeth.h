/*
** The method store's records and entries: the method compile state of one
** compilation with its method and block records (METHOD and BLOCK,
** rskcust.cpp), the compiler bridge (rskcmpd.cpp) and the method
** catalogue (rskmcat.cpp). The host method compiler calls the entries by
** their role (qov/cmpa.h); the export and the environment services call
** the catalogue.
*/
#pragma once

#include <cstdint>

#include "qov/cmpa.h"
#include "qov/kernel.h"
#include "qov/risk.h"

extern "C" {

inline constexpr int32_t RSKM_GROUP = 672;          /* messages of the method store */
inline constexpr int32_t RSKM_NAME_MAX = 32;        /* method names, block keywords */
inline constexpr int32_t RSKM_LABEL_MAX = 40;       /* method labels (DESC=, LABEL=) */
inline constexpr int32_t RSKM_SECTIONS = 6;         /* INIT ... AGE_INDEX */
inline constexpr int32_t RSKM_SECTION_MAIN = 2;
inline constexpr int32_t RSKM_CATTEXT = 48;         /* "lib.cat" texts: 8 + 1 + 32 and a NUL */

/* Statuses of a compile error inside a method of a risk-engine compilation. */
inline constexpr uint32_t RSKM_S_ERROR   = 0x80FFC840u;  /* an error in the method */
inline constexpr uint32_t RSKM_S_ERRLINE = 0x80FFC841u;  /* an error in a line of the method */
inline constexpr uint32_t RSKM_S_ERRTEXT = 0x80FFC842u;  /* an error with the compiler's text */

/* A block of a method. */
struct RskBlock {
    char      beginLabel[24];  /* "xBBLx%i" of 2k */
    char      endLabel[24];    /* "xBBLx%i" of 2k + 1 */
    uint8_t   section;         /* 0 INIT ... 5 AGE_INDEX */
    uint8_t   defined;         /* 1 made by BEGINBLOCK, 0 from a catalogue record */
    CmpStmt*  beginStmt;       /* host statement of BEGINBLOCK */
    CmpStmt*  endStmt;         /* host statement of ENDBLOCK */
    RskBlock* next;
};

/* A method known in a compilation (or read from a catalogue without one). */
struct RskMethod {
    char       name[RSKM_NAME_MAX + 1];        /* as first written */
    int32_t    nameLength;
    char       storedName[RSKM_NAME_MAX + 1];  /* the name found in a catalogue */
    char       label[RSKM_LABEL_MAX + 1];
    char       kind;                           /* kind letter; 'N' no kind given */
    char       beginLabel[24];                 /* "xLBLx%i" of 2n */
    char       endLabel[24];                   /* "xLBLx%i" of 2n + 1 */
    uint8_t    referenced;                     /* a RUNMETHOD called it */
    uint8_t    defined;                        /* its ENDMETHOD was compiled */
    uint8_t    newDefinition;                  /* defined (first or again) by this compilation */
    CmpStmt*   beginStmt;                      /* host statement of METHOD */
    CmpStmt*   endStmt;                        /* host statement of ENDMETHOD */
    char       sourceCatalog[RSKM_CATTEXT];    /* "lib.cat" it was found in */
    RskBlock*  blocks;                         /* in creation order */
    RskBlock*  blocksTail;
    uint8_t    flags[8];                       /* 0 section bits (0x80 >> section), 1 data-sized
                                                  variables, 2 obfuscated source */
    void*      symbolContext;                  /* the method's risk-engine object once checked: its
                                                  variables are then the method's */
    CmpSymbol* firstSymbol;                    /* the host symbols declared inside the method: */
    CmpSymbol* lastSymbol;                     /* first and last, or null */
    RskMethod* next;
};

/* A counted text of an operand (capacity, length, buffer). */
struct RskText {
    int32_t capacity;
    int32_t length;
    char*   text;
};

/* The operands of one catalogue statement. */
struct RskOperands {
    RskText outCatalog;      /* "lib.cat" (not for DELETEMETHOD) */
    RskText methodCatalog;   /* "lib.cat" */
    RskText methodName;      /* points into methodCatalog's buffer; empty: every method */
};

/* The method compile state of a compilation (at most 3200 bytes). */
struct RskMethodState {
    QovsHostPool*  hostPool;        /* the state lives here */
    int32_t        ownsPool;        /* hostPool was made by rskcompi */
    int32_t        intArg;          /* the caller's integer */
    QOVPool*       pool;            /* "nolmarc": method and block records */
    CmpRecord*     compiler;        /* back reference */
    RiskSession*   session;         /* the risk session, or null */
    CmpActionFn    chained;         /* the host's action handler */
    int32_t        riskSession;     /* made with a risk session */
    int32_t        flag1;           /* 1 */
    int32_t        option;          /* the caller's option value */
    int32_t        flag2;           /* 1 */
    uint8_t        mark;            /* 2 when rskcompi made the compiler record */
    uint8_t        methodOpen;
    uint8_t        blockOpen;
    uint8_t        compilerFlag;    /* 1 once connected */
    int32_t        compilerCreated; /* rskcompi made the compiler record */
    RskMethod*     methods;
    RskMethod*     methodsTail;
    RskMethod*     current;
    RskBlock*      currentBlock;
    RskMethod*     runMethod;       /* the method a RUNMETHOD being read calls */
    RskBlock*      runBlock;        /* and its section's block, or null */
    int32_t        methodCounter;
    int32_t        pastCounter;
    int32_t        blockCounter;
    int32_t        checksPrepared;  /* the risk engine prepared this compilation's checks */
    CmpSymbol*     symbolMark;      /* ends of the host lists at METHOD */
    CmpSymbol*     arrayMark;
    RskOperands    ops[3];          /* 0 CONVERTMETHOD, 1 COPYMETHOD, 2 DELETEMETHOD */
};
static_assert(sizeof(RskMethodState) <= 3200);

inline constexpr int32_t RSKM_OPS_CONVERT = 0;
inline constexpr int32_t RSKM_OPS_COPY = 1;
inline constexpr int32_t RSKM_OPS_DELETE = 2;

/* The state a compiler record carries, or null. */
inline RskMethodState* rskmState(const CmpRecord* r) {
    return r != nullptr ? static_cast<RskMethodState*>(r->methodState) : nullptr;
}

/* ---- METHOD and BLOCK statements (rskcust.cpp) ---- */
int32_t    rskcust(void* ignored, CmpTokenRecord* token, CmpActionRecord* action, CmpRecord* record);
int32_t    handle_method(void* ignored, CmpTokenRecord* token, CmpActionRecord* action, CmpRecord* record);
int32_t    handle_block(void* ignored, CmpTokenRecord* token, CmpActionRecord* action, CmpRecord* record);
int32_t    method_endcheck(CmpRecord* record);
RskMethod* find_method(RskMethodState* st, const char* name, int32_t length);
RskMethod* create_method(RskMethodState* st, const char* name, int32_t length, QOVPool* pool);
RskBlock*  find_block(RskMethodState* st, RskMethod* m, int32_t section);
RskBlock*  create_block(RskMethodState* st, RskMethod* m, int32_t section, int32_t defined);
int32_t    check_blocks(RskMethodState* st, RskMethod* m);

/* ---- the compiler bridge (rskcmpd.cpp) ---- */
RskMethodState* rskcompi(CmpRecord* record, RiskSession* session, QovsHostPool* pool, CmpErrorFn error,
                         CmpActionFn chained, int32_t option, int32_t integer);
void        rskcompe(CmpRecord* record);
int32_t     rskcompm(CmpRecord* record, const char* name, int32_t length);
const char* rskcompn(int32_t section);
CmpSymbol*  rskcmpd(const char* name, int32_t length, char type1, char type2, CmpRecord* record);
void        cmpErrCallback(CmpErrorContext* error, void* ignored, void* context);
/* The entries the host compiler calls for the method store. */
const CmpEnvEntries* rskcompEntries(void);

/* ---- the method catalogue (rskmcat.cpp) ---- */

/* The source of a method loaded into memory: lines back to back, each with a NUL. */
struct RskSourceLine {
    int32_t     size;        /* length + 1 */
    int32_t     length;
    const char* text;
};
static_assert(sizeof(RskSourceLine) == 16);
struct RskSource {
    char*          buffer;
    int64_t        size;     /* bytes of buffer */
    int64_t        used;     /* bytes filled */
    int32_t        lineCount;
    RskSourceLine* lines;    /* lineCount entries (rskmLines builds them) */
    QOVPool*       pool;     /* where buffer and lines come from */
};

/* Blocks of an environment method: section, start, end (positions from the METHOD statement). */
struct RskBlockDesc {
    int32_t  capacity;
    int32_t  count;
    int32_t* blocks;         /* 3 per block */
};

/* The description of an environment method for load_method_ds. */
struct RskMethodDesc {
    EnvironmentRecord* env;        /* its environment: the catalogue is libref.name */
    const char*        name;       /* the method's name */
    int32_t            nameLength;
    NameValue*         storedName; /* receive the stored name, the label and the kind */
    NameValue*         label;
    NameValue*         kind;
    RskBlockDesc       blocks;
    const char*        assignedLibref; /* an assigned libref of the catalogue, or null */
};

int32_t kindName(char letter, char* buf, int32_t cap);
int32_t expand_method_kind(char letter, NameValue* text);
int32_t compxml_setEnvName(void); /* both return 0 */
int32_t compxml_getEnvName(void);
/* The kind letter of a short or long kind name (case-blind), 0 for none. */
char    rskmKindLetter(const char* name, int32_t length);

int32_t write_method(CmpRecord* record, RskMethod* m, void** handle, RskSource* source, const char* libref,
                     const char* catalog, char* librefOut, int32_t* assigned);
int32_t load_method_ds(CmpRecord* record, RskMethod* m, QOVPool* pool, RskMethodDesc* desc, RskSource* source,
                       void* parser);
int32_t load_method(RskMethodState* st, RskMethod* m);
void    handle_liblist(void* a, void* b, void* c, CmpRecord* record);
int32_t copy_methods(CmpRecord* record);
int32_t convert_methods(CmpRecord* record);
int64_t delete_method(CmpRecord* record, void* methodObject);
int32_t import_methods(CmpRecord* record, const char* method, const char* from, const char* to, QOVPool* pool);
int32_t check_method(CmpRecord* record, RskMethod* m, RskSource* source);
/*
** The header records of a catalogue's table (libref, table name, member
** type "ZAVMODEL"): an open read-only table of the store's ten columns
** that reads only the rows of type "Header" and owner "CMP", or null with
** the open's code in *status.
*/
struct cmpdsx_handle;
cmpdsx_handle* compxml_readHeaders(const char* libref, const char* table, const char* memtype, int32_t* status);
/* Closes a store handle of write_method. */
void    rskmCloseHandle(void* handle);
/* The line entries of a loaded source: 0, or 1 without memory. */
int32_t rskmLines(RskSource* source);
/*
** Listings through the host's output objects. wobmth calls method number
** of o's class chain (from class c when given): the method's status, or
** WOB_S_NOMETHOD. list_method lists a method's compiled source on the
** compiler record's output object (none: nothing; 1 when the listing
** cannot be opened); load_method_to_print lists every method of an
** environment's catalogue: 0, 1 (no catalogue, unreadable), or -1 when an
** object call fails.
*/
struct WobObject;
struct WobClass;
QovStatus wobmth(WobObject* o, WobClass* c, int32_t number, int32_t argc, void* const* argv);
int32_t list_method(CmpRecord* record, RskMethod* m);
int32_t load_method_to_print(CmpRecord* record, EnvironmentRecord* env, QOVPool* pool);
/* Writes every method this compilation defined into its model catalogue ("lib.cat"): 0 or a status. */
int32_t rskcompw(CmpRecord* record);

}  // extern "C"
