/*
** Level keys: the level numbers that place a position, a price row or a
** base cell in the cross-classification, kept column by column per class
** variable, with their iterator, hash and growth. The position receiver,
** the pricing pass and the query code call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "qov/kernel.h"

struct CubeFileContext;

/* A base cell as the level-key code sees it: its key and the next cell. */
struct LevKeyBaseCell {
    int32_t*        levels;     /* one level per class variable */
    LevKeyBaseCell* next;       /* next cell of the list, null at the end */
};

/* The level keys of one cube on a Captain. Column c, slot k: level of class variable c for key k. */
struct LevKeyTable {
    int32_t**       rowCols;    /* set A: K columns, one int32 per price row; null when not made */
    int32_t         rowCap;     /* slots in each set-A column */
    int32_t**       posCols;    /* set B: K columns, one int32 per position; null when not made */
    int32_t         posCap;     /* slots in each set-B column */
    int32_t*        keep;       /* one flag per position key; 0 leaves it out of a filtered write */
    int32_t         filled;     /* set-B keys filled after a pass */
    LevKeyBaseCell* cells;      /* base-cell list */
    int32_t         cellCount;  /* base cells; when non-zero the key count of a set-B iterator */
    int32_t*        scratch;    /* the scratch key of K int32, made with set B or the shared set */
};

/* Iterator over one set of a table (caller-owned, zeroed by LevKeyIterInit). */
struct LevKey {
    int32_t   cursor;           /* current key */
    int32_t   L;                /* class variables hashed, matched, copied and written */
    int32_t   K;                /* entries of a temporary key */
    int32_t** cols;             /* the set walked, null for a temporary or empty iterator */
    int32_t*  scratch;          /* the temporary key's entries */
    uint8_t   temp;             /* 1 when the iterator stands for the scratch key alone */
    int32_t   count;            /* keys in the set: the limit of the cursor */
};

/* 1 when sets A and B are one column array: positions distributed, by position without 0x200, no base cells. */
int32_t LevKeyShared(const OSTREL_OPTIONS* o);

/*
** Point it at set A (useRowKeys) or set B of table (key count: the base
** cells when there are any, else the capacity). A missing set with a
** scratch key gives a temporary iterator over the scratch key; with
** neither, an empty one.
*/
void LevKeyIterInit(LevKey* it, int32_t K, int32_t L, int32_t* scratch, const LevKeyTable* table, int32_t useRowKeys);
/* Next key (the cursor stops at key count + 1); the new cursor. */
int32_t LevKeyIterNext(LevKey* it);
/* Cursor to index when it is below the key count. */
void LevKeyIterFastForwardTo(LevKey* it, int32_t index);
int32_t LevKeyIterIsTemp(const LevKey* it);
/* Entry c of the current key (of the scratch key for a temporary iterator). */
int32_t LevKeyIterGet(const LevKey* it, int32_t c);
void LevKeyIterSet(LevKey* it, int32_t c, int32_t level);
/* The current key into dst: K entries of a temporary key, else L. */
void LevKeyIterCopy(const LevKey* it, int32_t* dst);
/* Entries below L (useL) or K of the current key from src's key at index; both iterators normal. */
void LevKeyIterCopyFrom(LevKey* it, const LevKey* src, int32_t index, int32_t useL);
/* 1 when the current key equals values (K entries of a temporary key, else L). */
int32_t LevKeyIterMatch(const LevKey* it, const int32_t* values);
/* Rotate-left-8-and-add over the L entries, modulo size (size > 0). */
uint32_t LevKeyHash(const LevKey* it, uint32_t size);

/*
** Make a set of table: set A with useRowKeys or the shared condition, else
** set B (with the scratch key; -2 also the keep flags). column -1 or -2:
** all K columns; c >= 0: only column c, also into an existing set.
** *bytes, when given, gets the columns' bytes. 0 or 0x803FC002.
*/
QovStatus LevKeyAlloc(int32_t K, QOVPool* pool, LevKeyTable* table, int32_t capacity, int32_t useRowKeys,
                      const OSTREL_OPTIONS* o, int64_t* bytes, int32_t column);
/*
** Grow every made column of the iterator's set (and the keep flags) to
** capacity slots, the new part zero-filled; the capacities and the key
** count follow. 0 or 0x803FC002 (columns already grown keep their size).
*/
QovStatus LevKeyRealloc(LevKey* it, LevKeyTable* table, int32_t capacity, int32_t useRowKeys,
                        const OSTREL_OPTIONS* o, QOVPool* pool);
/*
** Capacity of a table that filled key by key reaches capacity: 2000 (or
** the estimate H when positive) while below it, then doubling up to
** 2,000,000 and steps of 2,000,000 beyond.
*/
int32_t LevKeyGrowth(int32_t capacity, int32_t estimate);

/*
** Write the L class variables of the n keys filled (the iterator's cursor)
** of set A (useRowKeys) or set B as LEVEL_KEYS rows of the writer, row c
** holding class variable c's levels: all n keys, or with filtered only
** those whose keep flag is set; with groups (one group per key) the keys
** of group 0 first, then group 1 and so on, in key order within a group.
** 0, 0x803FC002 without a buffer, or 0x84BFFAAA when a row write failed
** (every row is still attempted).
*/
QovStatus LevKeyIterWrite(LevKey* it, QOVPool* pool, const LevKeyTable* table, int32_t useRowKeys, int32_t filtered,
                          CubeFileContext* w, const int32_t* groups, int32_t groupCount);
/* The L levels of at most cellCount base cells as LEVEL_KEYS rows; results as LevKeyIterWrite. */
QovStatus LevKeyIterWriteBasecells(LevKey* it, QOVPool* pool, const LevKeyTable* table, CubeFileContext* w);
