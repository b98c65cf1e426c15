/*
** The operations of delta-gamma pricing (qovrskquad.cpp): the slot binding
** and the layout of the quadratic variables. The pricing core's header
** qovrsk.h includes it after its records, so that every module of the
** pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

/* One execution slot's binding of the current delta-gamma position. */
struct QuadSlot {
    int32_t k;            /* risk factors of the position; 0: priced as missing */
    int32_t gammaType;    /* 0 none, 1 diagonal, 2 full */
    double v0;            /* the base value */
    const uint8_t* x0;    /* k base values in the position row */
    const uint8_t* delta; /* k first derivatives */
    const uint8_t* gamma; /* the packed lower triangle of second derivatives */
    DvxSymbol** symbols;  /* the risk factors' program symbols (nameCount of them) */
    double* work;         /* the shifts of the current state (nameCount) */
};

/*
** Where the quadratic variables lie in the position row (offsets in the
** order _GAMMATYPE, _RFNUM, _BASEVALUE, first _RFNAME_, _RFVALUE_, _DELTA_,
** _GAMMA_), the names' count, length and spacing, and one slot record per
** execution slot. From the compute object's pool.
*/
struct QuadLayout {
    DvxSymbol* value; /* the program's `_value_` */
    int32_t offsets[7];
    int32_t nameCount;
    int32_t nameLength;
    int32_t nameSpacing;
    int32_t slotCount;
    QuadSlot* slots;
};

/*
** Lay the quadratic variables out once (control thread, before the
** pricing threads run). A program without any of them lays nothing out
** and gives 0; one with only some of them, or without `_value_`, gives
** 0x803FC009 after a task-journal line naming what is missing; 0x803FC002
** without memory.
*/
QovStatus quadPriceSetup(QovrskPrivate* q);
/* Bind the thread's slot to its current position (before its base case); 0. */
QovStatus quadPriceInstInit(ThreadCtx* t);
/* Value the position in the slot's current market state into `_value_` (missing when it cannot); 0. */
QovStatus quadPrice(ThreadCtx* t);
/*
** The smallest row offset of the quadratic variables, and in *var the
** position variable there: the layout's when there is one, else the first
** variable named "_GAMMATYPE" or "_BASEVALUE" or beginning "_RFNAME_",
** "_RFVALUE_", "_DELTA_" or "_GAMMA_". -1 (and *var -1) for none or an
** offset of 0.
*/
int32_t getMinQuadOffset(const QovrskPrivate* q, int32_t* var);
/*
** The delta-gamma start buffer of the compute object, made once: the
** position row from the smallest quadratic offset to its end, blanks
** with the missing value at every numeric variable from there on. Null
** when the row has no quadratic variables (remembered) or without memory.
*/
const uint8_t* quadSetInitBuffer(QovrskPrivate* q);
