/*
** Class-variable levels on the General: per class variable a dictionary of
** the values it dealt or the Captains reported, each with a level number
** by first appearance and two tallies. The General's position dealing and
** its class information queries call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

/* One value of one class variable (the first two words are the tree's). */
struct GenCCLevelNode {
    void*    links[2];
    GenCCLevelNode* next;       /* the free-list link while free */
    int32_t  level;
    int32_t  first;             /* first tally */
    int32_t  second;            /* second tally */
    int32_t  reserved;
    uint8_t  value[8];          /* one double, or the text (the node is sized up to a multiple of 8) */
};
static_assert(offsetof(GenCCLevelNode, value) == 40);

/* The General's levels of its class variables. */
struct GenCCVarLevels {
    QoveavlExt* avl;            /* "qoveavl" */
    QOVPool*  pool;             /* "qovrskgccvars", null until qovrskgccInit */
    int32_t   K;                /* class variables */
    int32_t   cubes;
    const NameInfo* vars;       /* K descriptors (borrowed) */
    QoveavlTree** trees;        /* "GenCCVarTree" per variable */
    int32_t*  levels;           /* level count per variable */
    GenCCLevelNode** freeList;  /* per variable */
    GenCCLevelNode** cursor;    /* per variable: the class information query's iteration */
    int32_t*  cubeInstVar;      /* per cube: the base-cell instrument variable, or -1 */
    int64_t   kept;             /* the value given to qovrskgccInit */
};

/*
** The dictionary of K class variables on kernel h (one tree each); cubes
** with baseCellInst[c] nonzero store base cells with instrument data and
** take the variable "INSTID". 0 when the trees exist already; 0x803FC002.
*/
QovStatus qovrskgccInit(GenCCVarLevels* g, QOVHandle* h, const NameInfo* vars, int32_t K, const int32_t* baseCellInst,
                        int32_t cubes, int64_t kept);
/* The level of a value with its tallies added (a new level numbered by the level count); -1 without memory. */
int32_t qovrskgccLevel(GenCCVarLevels* g, int32_t v, const void* value, int32_t first, int32_t second);
/* Registers the value of every class variable at its offset in a position record; 0, or 0x803FC002. */
QovStatus qovrskgccAllLevels(GenCCVarLevels* g, const uint8_t* record);
int32_t qovrskgccLevelNum(const GenCCVarLevels* g, int32_t v);
void    qovrskgccCleanTallies(GenCCVarLevels* g, int32_t v);
bool    qovrskgccCheckQueryForBcInstId(const GenCCVarLevels* g, const int32_t* key, int32_t cube);
void    qovrskgccClean(GenCCVarLevels* g);
