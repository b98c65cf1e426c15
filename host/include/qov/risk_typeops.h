/*
** The operations of the risk session on objects by type: points, freeing,
** variables, data objects, matrices, classifications, copulas, option
** blocks, projects, outputs, securitizations, drivers, instruments,
** display currencies, the export's reads and analyses. Included by
** qov/risk.h; implemented in host/riskengine.
*/
#pragma once

#include "qov/risk_session.h"

extern "C" {

/* ---- points ---- */
/* A new empty point from the session pool into *point; 0, or 1 without memory. */
int32_t allocate_point(RiskSession* s, RiskPoint** point);
/* Append a dimension (name of len bytes, unit code, coordinate quantity) to point; 0, or 1 without memory. */
int32_t insert_dimension_into_point(RiskSession* s, RiskPoint* point, const char* name, int64_t len, int32_t unit,
                                    const NameValue* variable, double quantity);

/* ---- freeing an object ---- */
/*
** The free routine of each object type: what the in-memory object holds
** (its lists and texts, from the session pool, or the second pool for a
** transition matrix's definition) and the record itself go back to their
** pool; an object another object points to (a parent type, a correlation's
** copula object) is not its to free. 0, 1 without a session or an object.
** Records that come in shared blocks (filters) go back onto their free list.
*/
int32_t rskposf(RiskSession* s, void* payload);         /*  9 source */
int32_t rskwhrf(RiskSession* s, void* payload);         /* 10 filter */
int32_t rskdatf(RiskSession* s, void* payload);         /* 13 instrument data */
int32_t rskrepf(RiskSession* s, void* payload);         /* 17 report */
int32_t rsktgdf(RiskSession* s, void* payload);         /* 18 time grid */
int32_t rskpmxf(RiskSession* s, void* payload);         /* 21 parameter matrix */
int32_t rsktsgf(RiskSession* s, void* payload);         /* 23 statistic set */
int32_t rskcptytypef(RiskSession* s, void* payload);    /* 26 counterparty type */
int32_t rskmittypef(RiskSession* s, void* payload);     /* 27 mitigation type */
int32_t rsktmxf(RiskSession* s, void* payload);         /* 28 transition matrix */
int32_t rskcptydatasetf(RiskSession* s, void* payload); /* 29 counterparty data */
int32_t rskprjf(RiskSession* s, void* payload);         /* 30 project */
int32_t rskmitdatasetf(RiskSession* s, void* payload);  /* 31 mitigation data */
int32_t rskanlf(RiskSession* s, void* payload);         /* 34 analysis */
int32_t rskagmf(RiskSession* s, void* payload);         /* 35 aggregation */
int32_t rsksecurf(RiskSession* s, void* payload);       /* 36 securitization */
int32_t rskccsf(RiskSession* s, void* payload);         /* 37 cross-classification */
int32_t rskprsf(RiskSession* s, void* payload);         /* 38 transformation set */
int32_t rsktdff(RiskSession* s, void* payload);         /* 39 portfolio */
int32_t rskidsf(RiskSession* s, void* payload);         /* 40 market data */
int32_t rskoutf(RiskSession* s, void* payload);         /* 41 output */
int32_t rskcopulaf(RiskSession* s, void* payload);      /* 43 copula */
int32_t rskdmsrf(RiskSession* s, void* payload);        /* 44 distortion measure */
int32_t rskscencff(RiskSession* s, void* payload);      /* 45 scenario cash flows */
int32_t rskdriverf(RiskSession* s, void* payload);      /* 46 driver */
/* A freed portfolio's counterparty and mitigation inputs (made under its name by its load) go too; 0, 1 not a portfolio. */
int32_t rsktrad(RiskSession* s, RiskObjectHeader* o);
/* A freed output: nothing of it lives outside its record; 0, 1 not an output. */
int32_t rskoutx(RiskSession* s, RiskObjectHeader* o);
/* Release a table of an object's own (rsktbla) and clear its slot; 1 for a session table, which rskecmp releases. */
int32_t rsktblc(RiskSession* s, RiskSymTable** slot);

/* ---- variables ---- */
/* Clear what a previous complete load attached to v. */
void rskvafc(RiskSession* s, RiskVariable* v);
/*
** The session's variable list (the variables in load order) is reset for a
** load: rskvar1 empties it; rskvar0 lists again, in the order the variable
** table registered them, every live variable of the table the list lacks
** (a load lists only the variables it registers anew). After both, the list
** holds each live variable of the table once and nothing the table dropped.
** 0; rskvar0 2 without memory (the list then stays as it was); 1 without a session.
*/
int32_t rskvar1(RiskSession* s);
int32_t rskvar0(RiskSession* s);
void rskcdst(int32_t dataType, RiskDataType* desc);
void rskvar_get_yxutype(int32_t dataType, RiskVariable* v);
/* Sizing record of rskvar_get_sizes. */
struct RiskSizeRec {
    int32_t mode;        /* 7 */
    int32_t reserved[5]; /* 0 */
};
void rskvar_get_sizes(int32_t dataType, int32_t valueLength, RiskVariable* v, RiskSizeRec rec);
void rskvar_set_flags_role(RiskSession* s, RiskVariable* v);
/* Keep the format text (at most 32 characters); nonzero when it is too long. */
int32_t rskvar_get_format(RiskSession* s, const char* text, int64_t len, RiskVariable* v);
/* Set a currency slot from a three-letter code (blank: none); nonzero for another form. */
int32_t rskvar_get_currency(RiskSession* s, const NameValue* code, RiskVariable* v, char* slot);
int32_t rskvar_set_flags(RiskSession* s, RiskVariable* v, int32_t rollup, int32_t computation);
/* Append an array element, a reference-map pair, a category; 0, or 2 without memory. */
int32_t rskarya(RiskSession* s, RiskVariable* v, const NameValue* element);
int32_t rskvara(RiskSession* s, RiskVariable* v, const NameValue* variable, const NameValue* value);
int32_t rskvarb(RiskSession* s, RiskVariable* v, const NameValue* category);
/* The time-grid object of that name, or null. */
RiskObjectHeader* rsktgd(RiskSession* s, const NameValue* name);

/* ---- data objects ---- */
/* Make o's instrument-data payload (into *payload); nonzero on failure. */
int32_t rskdatd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, int32_t layout, const NameValue* typeName, const NameValue* table,
                int32_t reserved);
int32_t rskdata(RiskSession* s, RiskInstData* d, const NameValue* variable, const NameValue* column);
int32_t rskidsd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, int32_t type, double tolerance, const RiskIntervalName* interval,
                char align, const NameValue* table, const NameValue* rowColumn, RiskObjectHeader* o, int64_t seed,
                const NameValue* lookupColumn, const NameValue* currency, uint8_t flags, int32_t headerOnly);
int32_t rskidsa(RiskSession* s, RiskMarketData* d, const NameValue* variable, const NameValue* column);
int32_t rskposd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* The instrument data, counterparty data set or mitigation data set of that name, or null. */
RiskObjectHeader* rskdat(RiskSession* s, const NameValue* name);
RiskObjectHeader* rskcptydataset(RiskSession* s, const NameValue* name);
RiskObjectHeader* rskmitdataset(RiskSession* s, const NameValue* name);
/* Append a data set of that name to a source's list; 0, or 2 without memory. */
int32_t rskpdsd(RiskSession* s, RiskSource* src, const NameValue* name);
int32_t rskcptydataseta(RiskSession* s, RiskSource* src, const NameValue* name);
int32_t rskmitdataseta(RiskSession* s, RiskSource* src, const NameValue* name);

/* ---- transition matrices ---- */
/* Make o's transition-matrix payload (into *payload); nonzero on failure. */
int32_t rsktmxd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, int32_t type, int32_t states, RiskObjectHeader* o);
/* Build a definition from the initialisation record (its texts are copied); null when it cannot. */
RiskTmxDef* tmxinit(RiskMsgContext* ctx, RiskSession* s, RiskTmxInit* init);
/*
** The values of the transition matrix (an object of type 28) from its host
** table: the state columns of every row, one full matrix without a time
** variable, else one matrix per horizon key. 0 loaded (or no table, or
** loaded before); 1 no definition, 2 the table or the time variable
** cannot be had, 3 without memory.
*/
int32_t tmxload(void* reserved, RiskSession* s, RiskObjectHeader* matrix);

/* ---- cross-classifications and statistic sets ---- */
/* Make o's cross-classification payload with no hierarchies (into *payload, emptied when it exists); nonzero on failure. */
int32_t rskccsd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, RiskObjectHeader* o);
/* Append an empty hierarchy and hand it back; 0, 1 bad arguments, 2 without memory. */
int32_t rskccsa(RiskSession* s, RiskCrossClass* cc, RiskHierarchy** hierarchy);
/* Append a variable (at most 32 characters) as the hierarchy's next level; 0, 1 bad arguments, 2 without memory. */
int32_t rskhier(RiskSession* s, RiskCrossClass* cc, RiskHierarchy* h, const NameValue* name, uint8_t cross);
/* Make o's statistic-set payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rsktsgd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, RiskObjectHeader* o);
/* Add a statistic (type 0 or more, variable and output names of at most 32 characters); 0, 1 bad arguments, 2 without memory. */
int32_t rsktsga(RiskSession* s, RiskStatSet* set, int32_t type, const NameValue* variable, const NameValue* output);

/* ---- copulas ---- */
/* Make o's copula payload, zeroed (into *payload; an older one's arrays and name freed); nonzero on failure. */
int32_t rskcopulad(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, RiskObjectHeader* o);
/* The copula object of that name, or null. */
RiskObjectHeader* rskcopula(RiskSession* s, const NameValue* name);
/* A zeroed copula record from the session pool (an inline copula); null without memory. */
RiskCopula* rskcopulaNew(RiskSession* s);
/* Free what a copula record holds (name, component arrays) and clear it; the record itself stays. */
void rskcopulaClear(RiskSession* s, RiskCopula* c);

/* ---- option blocks ---- */
/*
** Set one option of block: flags take value 0 or 1, integers value, code
** options a digit 0 to 9 in value, doubles d, texts text of len bytes (0
** clears; at most the option's room), option 229 a digit in value and d.
** 0, or 1 for an unknown code, a missing block or a value the option
** refuses. On the session's own block the system options keep-lib,
** auto-save, search and backup also set the session's bytes.
*/
int32_t rskopts(RiskSession* s, int32_t code, RiskOptionBlock* block, int32_t value, const char* text, int64_t len,
                double d);
/* The session's option block, made with the defaults on first use; null without memory. */
RiskOptionBlock* rskoptb(RiskSession* s);
/*
** One option of the session's block: its integer (flag, code digit) into
** *value and its double into *d (either may be null). 0, or 1 for an
** unknown code or a session without a block.
*/
int32_t rskoptg(RiskSession* s, int32_t code, int32_t* value, double* d);
/* A new option block with the defaults from the session pool (a project's); null without memory. */
RiskOptionBlock* rskoptNew(RiskSession* s);
/* Current values: the integer (flag, code digit) and the double of a code, 0 for an unknown code. */
int32_t rskoptInt(const RiskOptionBlock* b, int32_t code);
double rskoptDouble(const RiskOptionBlock* b, int32_t code);
/* The text set for a text option (length in *len, 0 none); null for a code that is no text option. */
const char* rskoptText(const RiskOptionBlock* b, int32_t code, int64_t* len);
/* The default text of a format option (241 to 247), NUL-terminated; null for another code. */
const char* rskoptDefaultFormat(int32_t code);
/* A format option's text: the one set, else its default (length in *len); null for another code. */
const char* rskoptFormat(const RiskOptionBlock* b, int32_t code, int64_t* len);
/* The archive libref of the block (8 characters, blanks none), and setting it (8 characters; null clears). */
const char* rskoptArchiveLib(const RiskOptionBlock* b);
void rskoptSetArchiveLib(RiskOptionBlock* b, const char* libref);

/* ---- transformation sets, time grids, parameter matrices ---- */
/* Make o's transformation-set payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rskprsd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Append an item (type 0..9, name of at most 32 characters); 0, 1 bad arguments, 2 without memory. */
int32_t rskprsa(RiskSession* s, RiskRftSet* set, int32_t type, const NameValue* name, int32_t reserved);
/*
** Resolve the transformation sets a project names into the session's list
** (rftEntries, emptied first; the sets' items loaded): the items of each
** set in order, each type and name once (case-blind); a method of type 3
** is made by name (rsktrn), the parameter matrix of type 5 must exist.
** 0, 1 for a set without items loaded or a matrix the session lacks, 2
** without memory.
*/
int32_t rskresveorft(RiskSession* s, const RiskObjectHeader* project);
/*
** The transformation program of a project: the program's functions
** listed (rskgen0), its transformations resolved in project order (types
** 3 and 5, rskresveorft) and the functions the transformation methods
** call marked referenced, with what those call. The methods' sources must
** be loaded first. 0, or the failing step's status.
*/
int32_t rskgenveorft(RiskSession* s, const RiskObjectHeader* project);
/* Make o's time-grid payload (into *payload, emptied when it exists); nonzero on failure. */
int32_t rsktgdd(RiskSession* s, void** payload, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Append a point (unit code 0..6; the custom-interval name for code 6); 0, 1 bad arguments, 2 without memory. */
int32_t rsktgda(RiskSession* s, RiskTimeGrid* g, int32_t unit, int32_t intervalLen, const char* interval,
                double amount);
/* Finish a grid after its points: 0, or 1 when a custom-interval point has no name or the grid is missing. */
int32_t rsktgde(RiskSession* s, RiskTimeGrid* g, RiskObjectHeader* o);
/* Make o's parameter-matrix payload (into *payload); nonzero on failure. */
int32_t rskpmxd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, const NameValue* marketData, int32_t linear, double maxNameLen,
                RiskObjectHeader* o);
/* Prepare a name list for count names; 0, 1 bad arguments, 2 without memory. */
int32_t rskpidm(RiskSession* s, RiskNameList* list, int32_t count, int32_t reserved);
/* The position of the next name to store, -1 when the list is full or not set. */
int32_t rskpidc(RiskSession* s, RiskNameList* list);
/* Store a copy of a name (len bytes) at position; 0, 1 bad position, 2 without memory. */
int32_t rskpida(RiskSession* s, RiskNameList* list, const char* text, int64_t len, int32_t position);
/*
** The entry of the name (len bytes, negative: NUL-terminated; only the
** first 1024 bytes count) in the list's index, case ignored; null when
** none matches.
*/
RiskNameEntry* rskpid(RiskSession* s, RiskNameList* list, const char* name, int64_t len);

/* ---- projects ---- */
/* Make o's project payload (also into *local when given); 0, 1 bad arguments, 2 without memory. */
int32_t rskprjd(RiskSession* s, void** local, const NameValue* usn, int32_t a, int32_t b, RiskObjectHeader* o);
/* Set an attribute (RiskProjectAttr) or add an item: 0, RSK_PRJ_DUPLICATE, 1 refused, 2 without memory. lib: 8 characters. */
int32_t rskprja(RiskSession* s, RiskProject* p, int32_t code, const NameValue* name, const char* lib, int32_t reserved);
/* Copy len bytes of text into rec (storage from the session pool, an older text freed); 0, 1 bad arguments, 2 without memory. */
int32_t rskvarstr(RiskSession* s, NameValue* rec, const char* text, int64_t len);
/* Configure a kind-3 correlation on its copula data set; 0, 1 bad arguments, 2 without memory. */
int32_t rskaggrcfg(RiskSession* s, RiskCorrelation* c, const NameValue* dataSet);

/* ---- outputs, reports, aggregations ---- */
/* Make o's output payload (an older one emptied): the subdirectory as the project's, the output directory's libref (8). */
int32_t rskoutd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, const NameValue* subdir, const char* outDirLibref, int32_t a,
                RiskObjectHeader* o, int32_t b, int32_t c);
/* Append a table (name at most 32, description at most 256 characters); 0, 1 refused, 2 without memory. */
int32_t rskoutad(RiskSession* s, RiskOutput* out, const NameValue* name, const NameValue* description);
/* Append a cube of RSK_CUBE_FIELDS texts in their stored order; 0, 1 refused, 2 without memory. */
int32_t rskoutac(RiskSession* s, RiskOutput* out, const NameValue* const* fields);
/* Derive the output path into path: the subdirectory of the sequence (else the project), "/", the run; 0 or 1. */
int32_t rskoutdr(RiskSession* s, EnvironmentRecord* env, RiskOutput* out, NameValue* path);
/* Make o's batch-report payload (an older one emptied); 0, 1 refused, 2 without memory. */
int32_t rskrepd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                const NameValue* longLabel, const NameValue* file, const NameValue* type, RiskObjectHeader* o);
/* Make o's aggregation payload; 0, 1 refused, 2 without memory. */
int32_t rskagmd(RiskSession* s, QOVPool* pool, QOVPool* pool2, void** payload, const NameValue* usn,
                const NameValue* label, const NameValue* longLabel, const NameValue* input,
                const NameValue* resultMember, const NameValue* resultLibref, int32_t checkParent, RiskObjectHeader* o);

/* ---- securitizations, distortion measures, scenario cash flows, drivers ---- */
/* Make o's securitization payload from the arrays (names copied); 0, 1 refused, 2 without memory. */
int32_t rsksecurd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* project,
                  const NameValue* label, const NameValue* longLabel, const NameValue* allocation,
                  const NameValue* dataRef, const NameValue* extRef, const NameValue* orders, int32_t orderCount,
                  const NameValue* variables, int32_t variableCount, RiskObjectHeader* o);
/* Make o's distortion-measure payload (no parameters yet); 0, 1 refused, 2 without memory. */
int32_t rskdmsrd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                 const NameValue* longLabel, const NameValue* function, double minReplications, void* a, int32_t b,
                 int32_t type, int32_t measureType, RiskObjectHeader* o);
/* Make o's scenario cash-flow payload (no legs yet); 0, 1 refused, 2 without memory. */
int32_t rskscencfd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, const NameValue* marketData, char valueFlag, int32_t a, void* b,
                   char keyCase, void* c);
/* Make o's driver payload (empty lists); 0, 1 refused, 2 without memory. */
int32_t rskdriverd(RiskSession* s, void** payload, const NameValue* usn, const NameValue* label,
                   const NameValue* longLabel, void* a, double level, void* b, int32_t c, void* d, int32_t e, void* f,
                   RiskObjectHeader* o, int32_t g);

/* ---- instruments (object type 8) ---- */

inline constexpr int32_t RSK_TYPE_INSTRUMENT = 8;

/* Actions of an instrument's three single methods; any other action takes a method slot. */
inline constexpr int32_t RSK_INST_ACTION_PRICE = 1;    /* pricing method */
inline constexpr int32_t RSK_INST_ACTION_POSTLOAD = 2; /* post-load method */
inline constexpr int32_t RSK_INST_ACTION_OWN = 3;      /* the type's own method */
inline constexpr int32_t RSK_INST_SINGLES = 3;

/* A method attached to an instrument by action. */
struct RiskInstMethod {
    int32_t inUse;  /* attached */
    int32_t action; /* action number */
    NameValue name; /* the method's name */
    char nameBuf[RSK_NAME_MAX];
};

/* A method attached with role data (a model entry). */
struct RiskInstRole {
    RiskInstRole* next; /* next entry, in the order attached */
    NameValue name;     /* the method's name */
    char nameBuf[RSK_NAME_MAX];
    int32_t action; /* action number */
    char role[32];  /* blank-padded */
    char from[32];
    char to[32];
    double overrideValue;
    char overrideName[32];
    char tmxName[32];
};

/* The role data handed to rskactd (blank-padded fields). */
struct RiskRoleData {
    char role[32];
    char from[32];
    char to[32];
    double overrideValue;
    char overrideName[32];
    char tmxName[32];
};

/* Value kinds of an instrument's default values. */
inline constexpr int32_t RSK_DEFAULT_NUMERIC = 2;
inline constexpr int32_t RSK_DEFAULT_CHAR = 3;
inline constexpr int32_t RSK_DEFAULT_CHAR42 = 42; /* character, also read as text */
inline constexpr int32_t RSK_DEFAULT_TEXT_MAX = 256;

/* A default value of a variable of an instrument. */
struct RiskInstDefault {
    RiskInstDefault* next; /* next default, in the order set */
    NameValue variable;    /* the variable's name */
    char variableBuf[RSK_NAME_MAX];
    int32_t kind;   /* RSK_DEFAULT_* */
    double number;  /* numeric value */
    NameValue text; /* character value (storage from the session pool, null none) */
};

/* An instrument type: the common header and the engine's instrument record. */
struct RiskInstrument {
    RiskObjectHeader h;  /* common header */
    NameValue superName; /* parent instrument type, upper-cased as stored */
    char superBuf[RSK_NAME_MAX];
    uint8_t valRecord1;     /* valuation record of kind 1 */
    uint8_t valRecord2;     /* valuation record of kind 2 (at most one of the two is set) */
    RiskSymTable* varTable; /* the instrument's variable table (rsktbla), null until made */
    int32_t aliasType;      /* alias type */
    int32_t honorFx;        /* honor FX cash flows */
    int32_t mcType;         /* Monte Carlo type: 1 or 0 */
    char modelGroup[32];    /* raw bytes as stored */
    int32_t mcReps;         /* Monte Carlo repetitions */
    RiskNameNode* vars;     /* declared variable names, in order, each once */
    RiskNameNode* varsTail;
    int32_t varCount;
    RiskInstDefault* defaults; /* default values, in order, one per variable */
    RiskInstDefault* defaultsTail;
    int32_t defaultCount;
    RiskInstMethod* slots; /* method slots, one per other action, in the order attached */
    int32_t slotCount;     /* slots used */
    int32_t slotCapacity;  /* slots allocated */
    RiskInstRole* roles;   /* model entries */
    RiskInstRole* rolesTail;
    int32_t roleCount;
    RiskInstMethod singles[RSK_INST_SINGLES]; /* pricing, post-load and own method (RSK_INST_ACTION_* - 1) */
    uint8_t usesMethods; /* the pricing program reaches methods of the type (set by the pricing export) */
};

/* Create an object table of its own into *slot (pool and list are the caller's, not used here); 0, 1 bad arguments, 2 without memory. */
int32_t rsktbla(RiskSession* s, RiskSymTable** slot, int32_t size, int32_t reserved, QOVPool* pool,
                RiskObjectList* list, int32_t reserved2);
/* Set the instrument's alias type; 0, 1 without an instrument. */
int32_t rskclsInitConAlias(RiskSession* s, RiskInstrument* inst, int32_t aliasType);
/*
** Declare a variable of the instrument (a name already declared is kept
** once); a variable the session knows is also entered in the instrument's
** variable table. 0, 1 bad arguments, 2 without memory.
*/
int32_t rskclsv(RiskSession* s, RiskInstrument* inst, const NameValue* variable);
/* The instrument type of that name in the session's instrument table (case-blind, trailing blanks ignored), or null. */
RiskObjectHeader* rskcls(RiskSession* s, const NameValue* name);
/*
** Set the default of a variable (replacing an earlier one): kind 1 the
** number, kind 2 the text (at most 256 bytes). 0, 1 bad arguments or a
** longer text, 2 without memory.
*/
int32_t rskdflt(RiskSession* s, RiskInstrument* inst, const NameValue* variable, const char* text, int64_t len,
                int32_t kind, double number);
/*
** Attach a method by action number (0..99): with role data as a model
** entry; else actions RSK_INST_ACTION_* take their single method and any
** other action its method slot (attaching again replaces the name). 0,
** 1 bad arguments, 2 without memory.
*/
int32_t rskactd(RiskSession* s, RiskInstrument* inst, int32_t action, const NameValue* method, int32_t reserved,
                const RiskRoleData* role);
/* Clear the instrument's method data (slots, single methods, model entries). */
void rskinstClearMethods(RiskSession* s, RiskInstrument* inst);
/* Return the instrument's default values to the session pool and empty the list. */
void rskinstClearDefaults(RiskSession* s, RiskInstrument* inst);
/* Clean a freed instrument: its methods, defaults, declared variables and variable table; 0, 1 without one. */
int32_t rskclsc(RiskSession* s, RiskInstrument* inst);

/* ---- display currencies ---- */

/* A display currency of the session. */
struct RiskCurrencyEntry {
    char code[3];   /* three characters */
    uint8_t unused; /* marked unused */
};

/*
** The session's display-currency list: mode -2 empties it, mode 1 adds
** code (three letters or digits; a code already listed is marked used
** again). 0, 1 for another mode or a code of another form, 2 without memory.
*/
int32_t rskcurm(RiskSession* s, const char* code, int32_t mode);

/* ---- the export's reads of the session ---- */

/* Symbol kinds of the export's lists (each one object type of the session). */
inline constexpr int32_t RSK_KIND_VARIABLES = 1;
inline constexpr int32_t RSK_KIND_PROJECTS = 2;
inline constexpr int32_t RSK_KIND_FILTERS = 10;
inline constexpr int32_t RSK_KIND_MARKETDATA = 11;
inline constexpr int32_t RSK_KIND_PARAMMATRICES = 16;
inline constexpr int32_t RSK_KIND_TIMEGRIDS = 17;
inline constexpr int32_t RSK_KIND_TRANSMATRICES = 19;
inline constexpr int32_t RSK_KIND_PORTFOLIOS = 25;
inline constexpr int32_t RSK_KIND_CPTYTYPES = 32;
inline constexpr int32_t RSK_KIND_MITIGANTS = 35;
inline constexpr int32_t RSK_KIND_DISTMEASURES = 38;
inline constexpr int32_t RSK_KIND_SCENCFS = 39;
inline constexpr int32_t RSK_KIND_DRIVERS = 40;

/* The object table of a symbol kind (null for a kind not listed above). */
RiskSymTable* rsksymKindTable(RiskSession* s, int32_t kind);
/* Symbols of a kind: variables are the session's variable list, the others their object table. */
int64_t rsksymNumSymbols(RiskSession* s, int32_t kind);
/* The market data of that name, or null. */
RiskObjectHeader* rskids(RiskSession* s, const NameValue* name);
/* The project of that name (case ignored), or null: the symbol, its object through rssofiq. */
RiskObjectHeader* rskprj(RiskSession* s, const NameValue* name);

/*
** The standard instrument variables every position carries, the engine's
** own (17 entries, positions counted from 1 by their users): name, data
** type (1 numeric, 2 character), character length, label.
*/
struct RiskStdInstVar {
    const char* name;  /* the variable's name */
    int32_t dataType;  /* 1 numeric, 2 character */
    int16_t length;    /* character length, 0 numeric */
    const char* label; /* its label */
};
inline constexpr int32_t RSK_STD_INST_VARS = 17;
inline constexpr RiskStdInstVar kRiskStdInstVars[RSK_STD_INST_VARS] = {
    {"InstType", 2, 32, "Instrument type"},
    {"InstID", 2, 32, "Instrument identifier"},
    {"_Date_", 1, 0, "Valuation date"},
    {"BaseCase", 1, 0, "Base case flag"},
    {"Holding", 1, 0, "Holding"},
    {"ShortPosition", 1, 0, "Short position flag"},
    {"Currency", 2, 3, "Currency"},
    {"StateNumber", 1, 0, "State number"},
    {"ID", 2, 32, "Position identifier"},
    {"ALType", 2, 32, "Asset or liability type"},
    {"ALPosition", 1, 0, "Asset or liability position"},
    {"Collateral", 1, 0, "Collateral flag"},
    {"SimulationTime", 1, 0, "Simulation time"},
    {"SimulationHorizon", 1, 0, "Simulation horizon"},
    {"NettingSetID", 2, 32, "Netting set identifier"},
    {"CounterpartyID", 2, 32, "Counterparty identifier"},
    {"MitigantID", 2, 32, "Mitigant identifier"},
};

/*
** A market-data source opened for reading (rskmdso): its table read row by
** row into the bound value elements of the session's variables (mdValue
** set), each variable from the column the market data maps to it, else
** the column of its name. The type column is "_TYPE_".
*/
struct RiskMdsCursor;
inline constexpr int32_t RSK_MDS_READ = 5; /* mode of rskmdso: rows into the bound elements */
/*
** Open the source (a market-data object) in mode 5 into *out: 0, 1 for
** another mode or a source without table, 2 when the table cannot be
** opened, 3 without memory.
*/
int32_t rskmdso(RiskSession* s, RiskObjectHeader* source, int32_t mode, RiskMdsCursor** out);
/*
** The next row: every bound element gets the row's value (the missing
** value for a character or absent column) and *type the row's type text
** (length without trailing blanks, 0 without a type column). 0 a row, 1
** the end, 2 a read error.
*/
int32_t rskmdsr(RiskMdsCursor* c, const char** type, int32_t* typeLen);
/* Close the source (null accepted). */
void rskmdsc(RiskMdsCursor* c);
/* ---- analyses (object type 34) ---- */

inline constexpr int32_t RSK_TYPE_ANALYSIS = 34;

/* A member of a group analysis, chained in index order. */
struct RiskGroupMember {
    RiskGroupMember* next; /* the member at the next index */
    NameValue name;        /* the member analysis */
    char nameBuf[RSK_NAME_MAX];
};

/* A parameter matrix of a scenario analysis. */
struct RiskScenarioPmx {
    NameValue name; /* the parameter matrix */
    char nameBuf[RSK_NAME_MAX];
    int32_t memberLen; /* its table: member */
    char member[RSK_NAME_MAX];
    char libref[8]; /* and libref, blank-padded */
    int32_t inlinePerturbations;
    int32_t inlineDimensions;
};

/* Perturbation lists of a scenario analysis: unconditional, then four conditional ones. */
inline constexpr int32_t RSK_PERT_LISTS = 5;

/* A risk-factor perturbation. */
struct RiskPerturbation {
    RiskPerturbation* next; /* next of its list */
    NameValue name;         /* the risk factor */
    char nameBuf[RSK_NAME_MAX];
    double value;
    int32_t type;            /* perturbation type */
    int32_t conditionalType; /* 0 unconditional; 1..4 the conditional list */
    NameValue conditional;   /* conditional value text (session pool, at most 256), null none */
};

/* A factor of a profit-and-loss curve, or one of the two of a surface. */
struct RiskCurveFactor {
    RiskCurveFactor* next; /* next factor; a surface's two factors are consecutive */
    NameValue variable;    /* the variable */
    char variableBuf[RSK_NAME_MAX];
    double minimum;
    double maximum;
    int32_t grids; /* number of grid points */
    int32_t type;  /* perturbation type */
};

/* The settings every simulation type keeps (copied into an optimization, its lists then shared). */
struct RiskSimSettings {
    double startDate; /* missing when not set */
    double endDate;
    int32_t alphaCount; /* alphas */
    double* alphas;
    int32_t horizonCount; /* horizons */
    int32_t* horizons;
    int32_t maxHorizon; /* largest horizon */
    double draws;       /* number of draws */
    double seed;
    double stressValue; /* stress-testing value */
    int32_t degreesOfFreedom;
    int32_t wishartOn; /* the Wishart shock parameter is used */
    double wishart;
    int32_t stressParmOn; /* the stress-testing parameter value is used */
    double stressParm;
    double lambda;
    int32_t generator; /* generator type */
    int32_t errorModel;
    int32_t missingAdjust; /* missing-value adjustment */
    int16_t intervalLen;   /* interval name, 0 none */
    char interval[RSK_NAME_MAX];
    char align; /* alignment letter */
    uint8_t pl; /* profit-and-loss, exponential and return switches */
    uint8_t exp;
    uint8_t ret;
    uint8_t perturb;           /* perturb switch */
    int32_t steps;             /* simulation-steps code */
    uint8_t historicalOverlap; /* type 8 */
    int32_t matchType;         /* type 9: scenario matching type */
};

/* A table an optimization reads. */
struct RiskTableRef {
    char libref[8]; /* blank-padded */
    int32_t memberLen;
    char member[RSK_NAME_MAX];
    char* path; /* libref.member (session pool), null none */
    int32_t pathLen;
    int32_t kind; /* 1 linear constraints, 2 bounds */
};

/* The analysis record (the payload of an analysis object, made by rskanld). */
struct RiskAnalysis {
    int32_t type; /* analysis type 1..19 */
    double evaluationDate;
    double moreDate;       /* the second date */
    RiskNameNode* outVars; /* output variables, in order */
    RiskNameNode* outVarsTail;
    int32_t outVarCount;
    int32_t negExp;            /* negative-exponential flag */
    RiskNameNode* riskFactors; /* risk factors, in order */
    RiskNameNode* riskFactorsTail;
    int32_t riskFactorCount;
    RiskNameNode* inputData; /* input data, in order */
    RiskNameNode* inputDataTail;
    int32_t inputDataCount;
    RiskNameNode* categories; /* categories and marginal categories, in order */
    RiskNameNode* categoriesTail;
    RiskNameNode* marginals;
    RiskNameNode* marginalsTail;
    RiskNameNode* mixedSims; /* mixed-simulation members, in order */
    RiskNameNode* mixedSimsTail;
    int32_t mixedSimCount;
    RiskGroupMember* groupFirst; /* group members (type 19) */
    RiskGroupMember* groupLast;
    int32_t groupCount;
    RiskSimSettings sim; /* simulations (6 to 9, 15, 18) and optimizations */
    /* sensitivity (2) */
    uint8_t theta;
    uint8_t secondDeriv;
    uint8_t numericDeriv;
    NameValue instType; /* instrument type name */
    char instTypeBuf[RSK_NAME_MAX];
    NameValue instId; /* instrument identifier name */
    char instIdBuf[RSK_NAME_MAX];
    /* scenario (5) */
    NameValue scenInput; /* input data name */
    char scenInputBuf[RSK_NAME_MAX];
    int32_t defaultPertType;
    int32_t pmxCount;
    RiskScenarioPmx* pmx; /* pmxCount entries */
    RiskPerturbation* perts[RSK_PERT_LISTS];
    RiskPerturbation* pertsTail[RSK_PERT_LISTS];
    int32_t pertCount[RSK_PERT_LISTS];
    /* profit-and-loss curves (3) and surfaces (4) */
    RiskCurveFactor* factors;
    RiskCurveFactor* factorsTail;
    int32_t factorCount;
    /* covariance (6) and Monte Carlo (7, 15) simulations */
    uint8_t sourceVersion;
    uint8_t shrinkage;
    uint8_t pivot;
    NameValue copulaName; /* session pool, null none */
    NameValue covTable;   /* covariance table as libref.member */
    char covTableBuf[RSK_TABLE_TEXT_MAX + 7];
    RiskCopula* copula; /* the inline copula, null none */
    /* delta (10) */
    NameValue deltaInput;
    char deltaInputBuf[RSK_NAME_MAX];
    /* position equivalent (12) */
    NameValue posRiskFactor;
    char posRiskFactorBuf[RSK_NAME_MAX];
    double benchTime;
    /* cash flow (13) */
    int32_t cfKind;
    int32_t durationType;
    int32_t bucketType;
    NameValue cfAnalysis; /* the referenced analysis */
    char cfAnalysisBuf[RSK_NAME_MAX];
    /* optimization (17) */
    NameValue simName; /* the simulation it reads */
    char simNameBuf[RSK_NAME_MAX];
    int32_t simKind;         /* 1 Monte Carlo, 2 covariance, 3 historical, 4 scenario, 0 other */
    int32_t optHorizonCount; /* the optimization's horizons (in sim.horizons) */
    int32_t constraintLists;
    int32_t* elementCounts;    /* per list */
    double** constraintValues; /* per list */
    int32_t objective;
    int32_t constraint;
    int32_t combinedMode;
    int32_t variableKind;
    uint8_t dropMissing;
    RiskTableRef linear;
    RiskTableRef bounds;
};

/* List kinds of rsasimb. */
inline constexpr int32_t RSK_ANL_CATEGORIES = 0;
inline constexpr int32_t RSK_ANL_MARGINALS = 1;
inline constexpr int32_t RSK_ANL_OUTVARS = 2;
inline constexpr int32_t RSK_ANL_MIXED_SIMS = 3;
inline constexpr int32_t RSK_ANL_INPUT_DATA = 4;

/* Make the analysis record of o (an existing one is emptied; what it held stays in the session pool); 0, 1, 2 without memory. */
int32_t rskanld(RiskSession* s, int32_t reserved, const NameValue* name, int32_t reserved2, int32_t reserved3,
                RiskObjectHeader* o);
/* Nonzero for the simulation types 6 to 9, 15 and 18. */
int32_t is_simulation(const RiskAnalysis* a);
/* Append a name to the list of kind RSK_ANL_*; 0, 1 bad arguments, 2 without memory. */
int32_t rsasimb(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t kind);
/* Nonzero when the session has a variable of that name. */
int32_t rskvf(RiskSession* s, const NameValue* name);
/* The session's variable of that name, or null. */
RiskVariable* rskvar(RiskSession* s, const NameValue* name);
/* Append a risk factor; 0, 1, 2. */
int32_t rsafaca(RiskSession* s, RiskAnalysis* a, const NameValue* name);
/* Sensitivity settings; 0, 1. */
int32_t rsadela(RiskSession* s, RiskAnalysis* a, int32_t theta, int32_t secondDeriv, int32_t numericDeriv,
                const NameValue* instType, const NameValue* instId);
/* Scenario settings: input data, count parameter matrices named by names (32 characters each), default type; 0, 1, 2. */
int32_t rsascna(RiskSession* s, RiskAnalysis* a, const NameValue* inputData, const char* names, int32_t count,
                int32_t defaultType);
/* Append a perturbation to the list its conditional type (0..4) selects; the text is copied; 0, 1, 2. */
int32_t rsafacp(RiskSession* s, RiskAnalysis* a, const NameValue* name, int32_t reserved, int32_t type,
                int32_t conditionalType, double value, const NameValue* conditional);
/* Append a curve factor; a surface appends its two; 0, 1 (grid count outside 2..32767, minimum not below maximum), 2. */
int32_t rsafacg(RiskSession* s, RiskAnalysis* a, const NameValue* variable, double minimum, double maximum,
                int32_t grids, int32_t type);
int32_t rsafacs(RiskSession* s, RiskAnalysis* a, const NameValue* v1, double min1, double max1, int32_t grids1,
                int32_t type1, const NameValue* v2, double min2, double max2, int32_t grids2, int32_t type2);
/* The analysis object of that name, or null. */
RiskObjectHeader* rskanl(RiskSession* s, const NameValue* name);

}  // extern "C"
