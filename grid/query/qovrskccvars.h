/*
** Class-variable levels on a Captain: per class variable a dictionary of
** its distinct values (an AVL tree of level nodes), levels numbered in order
** of first appearance and never renumbered, the translation of packed value
** keys into levels and back, and the class-variable map object whose
** CC_REZU block the cube file writer writes. The pricing pass, the Captain
** query loop, the merge and the cube writer call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/control/ostreltypes.h"
#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

struct CbfWriter;
struct LevKey;
struct QovrskPrivate;
struct QueryCubes;
struct SchemaForeignKey;

/* Level sentinels of a level key. */
inline constexpr int32_t CC_LEVEL_NOT_IN_KEY = -2;
inline constexpr int32_t CC_LEVEL_UNKNOWN    = -100;
inline constexpr int32_t CC_LEVEL_ALL        = 2147483647;

/* The distinct values of one class variable. */
struct ClassVarValues {
    int32_t count;              /* n: distinct values */
    int32_t width;              /* w: bytes of one value */
    const uint8_t* values;      /* n x w bytes */
};

/* The class-variable map object: K class variables. */
struct ClassVarMap {
    int32_t K;                  /* class variables */
    int32_t reserved;
    const ClassVarValues* vars; /* K entries */
};

/* One distinct value of one class variable (the first two words are the tree's). */
struct CCLevelNode {
    void*    links[2];          /* the AVL tree's */
    CCLevelNode* next;          /* next in level order; the free-list link while free */
    int32_t  selected;          /* selected count */
    int32_t  rows;              /* row count */
    int32_t  level;             /* level number */
    int32_t  reserved;
    uint8_t  value[8];          /* one double, or the text (the node is sized up to a multiple of 8) */
};
static_assert(offsetof(CCLevelNode, value) == 40);

/* The levels of one class variable. */
struct CCVarEntry {
    QoveavlTree* tree;          /* "QovrskCCVarTree", null until first used */
    int32_t  levels;            /* level count */
    int32_t  width;             /* value bytes: 8 numeric, else the variable's length */
    int32_t  numeric;           /* 1: one double */
    int32_t  offset;            /* offset of the value in a position row */
    CCLevelNode* freeList;      /* nodes not in the tree */
    CCLevelNode* first;         /* level order */
    CCLevelNode* last;
    CCLevelNode** index;        /* level -> node, null until rebuilt */
};

/* The class-variable levels of a Captain compute object. */
struct CCVarLevels {
    QoveavlExt* avl;            /* "qoveavl" */
    QOVPool* pool;              /* "qovrskccvars" */
    int32_t  K;                 /* position plus schema class variables */
    int32_t  positionK;         /* position class variables (the first ones) */
    const NameInfo* vars;       /* K descriptors (borrowed) */
    uint8_t* flags;             /* per variable; 0x40: keys from the position rows' values */
    QovrskPrivate* compute;     /* borrowed */
    const OSTREL_OPTIONS* options; /* borrowed */
    QOVJournal* journal;        /* borrowed, may be null */
    int32_t  treesAtStart;      /* 1: position trees made at start */
    int32_t  cubeCount;         /* entries of cubeInstVar */
    int32_t* cubeInstVar;       /* per cube: the base-cell instrument variable, or -1 */
    int32_t  instIdVar;         /* the position class variable "INSTID", or -1 */
    int32_t** cubeInstMap;      /* per cube: its instrument numbers to levels of its instrument variable, or null */
    int32_t* cubeInstMapCount;  /* per cube: entries of cubeInstMap */
    CCVarEntry* v;              /* K entries */
    int32_t* posKeysDone;       /* K flags */
    int32_t* levelsDone;        /* K flags (the same array as posKeysDone under the shared-table rule) */
    double   missing;           /* the standard missing value */
    char*    blanks;            /* blank text beginning "_#_" */
    int16_t  blankLength;
    int16_t  reserved;
    int32_t  allLevelsBytes;    /* bytes of allLevels */
    uint8_t* allLevels;         /* the all-levels value buffer (price, distribute, load-values runs), or null */
    int64_t  kept;              /* the value given at creation */
    ClassVarMap* map;           /* the map object last made by qovrskccMapOf */
    int32_t layout;             /* position variables' bytes of the row: 0 unchecked, 1 apart, -1 shared */
    /* per variable: the foreign key a schema class variable takes from its key variable, null for the others */
    SchemaForeignKey** schemaKeys;
    /* the filtered iteration over one variable's levels */
    const CCLevelNode* iterNode; /* the level answered last, null before the first */
    int32_t iterVar;             /* the variable iterated, -1 before any */
    int32_t iterCount;           /* its levels with rows, -1 while not counted */
    uint8_t* visible;            /* per variable: 1 while its counts stand, null until the first count */
    int32_t lastCube;            /* the cube index of the last count, -1 at start */
    int32_t iterEnded;           /* 1 once the iteration passed its last level */
    const QueryCubes* lastView;  /* the view the last count walked */
};

/*
** A new state in pool for positionK position and schemaK schema class
** variables described by vars, on kernel h. Null when an allocation, the
** pool, the AVL extension or an initial tree fails.
*/
CCVarLevels* qovrskccInit(QOVHandle* h, QOVPool* pool, int32_t positionK, int32_t schemaK, const NameInfo* vars,
                          QovrskPrivate* compute, const OSTREL_OPTIONS* options, int64_t kept, QOVJournal* journal);
/* Destroys the trees, releases the AVL extension and the pool, zeroes the state. */
void      qovrskccClean(CCVarLevels* s);
int32_t   qovrskccGetNumLevels(const CCVarLevels* s, int32_t v);
/* The level of a value, or CC_LEVEL_UNKNOWN. */
int32_t   qovrskccKey2Int(const CCVarLevels* s, int32_t v, const void* value);
/*
** The value of a level (inside its node), null outside 0 .. count - 1 or
** while the level index is not built; CC_LEVEL_ALL gives the all-levels
** buffer (null in a query run).
*/
const uint8_t* qovrskccInt2Key(const CCVarLevels* s, int32_t v, int32_t level);
/* The level of a value met on another Captain, with its counts added; -1 without memory. */
int32_t   qovrskccMerge(CCVarLevels* s, int32_t v, const void* value, int32_t selected, int32_t rows);
QovStatus qovrskccMergeEnd(CCVarLevels* s);
/*
** Every entry of key that is not CC_LEVEL_NOT_IN_KEY becomes the level of
** the next value of the packed value key (bytes long: numeric 8 bytes, a
** text its length rounded up to 8). 0x803FC009 when the packed key is too
** short for the entries used; 0x803FC002 without memory.
*/
QovStatus qovrskccNormalizeLevelKeys(CCVarLevels* s, int32_t* key, const uint8_t* packed, int64_t bytes);
/* Builds the missing level indexes of every variable with a tree; 0x803FC002. */
QovStatus qovrskccDoneNormalize(CCVarLevels* s);
/*
** The levels of a priced position row's position class variables into the
** iterator's current key. A variable whose bytes pass the row's rowLength
** bytes is journalled as a damaged cube: QOV_S_BADARG.
*/
QovStatus qovrskccLevelPrice(CCVarLevels* s, const uint8_t* row, int64_t rowLength, LevKey* keys);
/* Level indexes of the position class variables; their levels done unless the run keeps base cells. */
QovStatus qovrskccDonePricing(CCVarLevels* s);
/* Flag 0x40 on position class variable v, or on every one for v < 0. */
void      qovrskccMarkLevelKeysPPert(CCVarLevels* s, int32_t v);
int32_t   qovrskccGetInstIdIdx(const CCVarLevels* s);
int32_t   qovrskccGetBcInstIdIdx(const CCVarLevels* s, int32_t cube);
/*
** The levels of the cube's instrument numbers (its stored instrument
** levels, in the order of its class-variable map) once the levels of its
** instrument variable are made; null before, *count 0.
*/
const int32_t* qovrskccGetBcInstMap(const CCVarLevels* s, int32_t cube, int32_t* count);
/* True when cube has a base-cell instrument variable that key uses (its entry is not -2). */
bool      qovrskccCheckQueryForBcInstId(const CCVarLevels* s, const int32_t* key, int32_t cube);

/* ================================================ Schema class variables */

/*
** The foreign-key value that schema class variable v takes from its key
** variable's level: the level in levelKey (one entry per class variable)
** or, without one, in the current key of keys; the schema's value of that
** level's value in cube (the cube counts only when the schemas are kept
** per cube). Null for a variable that is no schema class variable, a
** negative or unknown level, a key variable's value the schema does not
** hold, or foreign-key values not loaded yet.
*/
const uint8_t* qovrskccGetFkValueFromPrimary(QovrskPrivate* q, int32_t v, const int32_t* levelKey, const LevKey* keys,
                                             int32_t cube);
/* The same for the key variable's value at its offset in a position row of rowLength bytes. */
const uint8_t* qovrskccGetFkValueFromPrimeValue(QovrskPrivate* q, int32_t v, const uint8_t* row, int64_t rowLength,
                                                int32_t cube);
/* ================================================= Level keys for queries */

/* Modes of qovrskccCreateLevelKeys. */
inline constexpr int32_t CC_KEYS_BY_LEVEL_KEY = 0;   /* set A: one key per value row (price row or base cell) */
inline constexpr int32_t CC_KEYS_BY_POSITION  = 1;   /* set B: one key per position row */
inline constexpr int32_t CC_KEYS_BOTH         = 2;

/*
** The levels of position class variable v from every loaded cube of the
** compute object, and the cubes' level keys of v in those levels
** (CubeCtx::levelKeys, made in the compute pool): each cube's LEVEL_KEYS
** and CC_REZU are loaded, the values of its map are added in map order and
** each map entry keeps its level as its system level; then every value
** row (mode 0) or position row (mode 1) gets the system level of its
** stored level. Mode 2 runs 0 then 1 (1 alone in STRESS and PORTQUERY
** runs). A variable whose keys are done is left as it is. 0; 0x803FC002
** when a table cannot be made; in mode 0 a cube whose map cannot be read
** is written to the journal and the variable counts as done (0); schema
** class variables are refused (0x803FC009 with a journal line). The
** instrument variable of a cube whose base cells keep their instruments
** gets, by level key, the levels of the values of the cube's map and the
** cube's instrument map (qovrskccGetBcInstMap) instead of a key column;
** by position it is refused as above.
*/
QovStatus qovrskccCreateLevelKeys(QovrskPrivate* q, int32_t v, int32_t mode);
/*
** The level-key work's memory now (its pool's bytes) into *last, and into
** *peak with the node's step in *tag when it is the highest seen; nothing
** without a level-key state.
*/
void qovrskccPeakMemoryCheck(const CCVarLevels* s, const OSTREL_OPTIONS* options, uint64_t* peak, int32_t* tag,
                             uint64_t* last, int32_t step);
/* Mode by run type: PORTQUERY by position; STRESS by position, then by level key with base cells; else by level key. */
QovStatus qovrskccCreateLevelKeysForCCVarNum(QovrskPrivate* q, int32_t v);
/*
** The level keys of every class variable a query's key uses (entry of key
** not CC_LEVEL_NOT_IN_KEY): by position for details (5) and column
** information (7), in PORTQUERY runs and in STRESS runs without base
** cells; else both with byPosition, by level key without. The first
** failure is returned.
*/
QovStatus qovrskccCreateLevelKeysForQuery(QovrskPrivate* q, const int32_t* key, int32_t queryKind, int32_t byPosition);

/*
** The map object of the position class variables, their values in level
** order, made in the state's pool (a former one is freed); 0x803FC002.
*/
QovStatus qovrskccMapOf(CCVarLevels* s, const ClassVarMap** out);

/*
** The CC_REZU block through the slice writer: an 8-byte length field, per
** class variable its value count twice, the values and padding to 8 of
** them, then the length patched in as a double. Gives the bytes after the
** length field (0 for a map without class variables), or -1 when a write
** failed.
*/
int64_t qovrskccWriteToGrid(const ClassVarMap* map, CbfWriter* w);

/* ============================================ Rows per level, filtered */

/* Clears every variable's visible byte: the next count of each starts afresh. */
void qovrskccResetVisibleCCLevels(CCVarLevels* s);
/*
** Counts the rows of every level of v over the view's cubes numbered cube
** (every cube for -1) and starts an iteration over v's levels. The keys of
** v are made first; then each level's row count and selected count start
** at 0 and every addend of the cubes adds to its level, unless the first
** level filter that holds one of its levels has bit 1 (left out) or bit 2
** (counted, not selected), or the WHERE clause refuses it (not selected).
** Counts made for the same view and cube stand until a filter, a level or
** a key of v changes. 0, the key maker's or the walk's status, 0x803FC002
** without memory, 0x803FC009 for a variable outside the state or view.
*/
QovStatus qovrskccFilteredIterInit(CCVarLevels* s, const QueryCubes* view, int32_t v, int32_t cube);
/* The iterated variable's levels that hold rows (counted once per iteration). */
int32_t qovrskccFilteredIterCount(CCVarLevels* s);
/*
** The value of the next level of the iterated variable that holds rows,
** in ascending value order, with its selected and row counts; null at
** the end.
*/
const uint8_t* qovrskccFilteredIterNext(CCVarLevels* s, int32_t* selected, int32_t* rows);
