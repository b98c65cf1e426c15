/*
** The horizon iterator: how many of a scenario's horizons survive a run's
** selection of horizon numbers, and a walk over the matching items of any
** array kept in the scenario's horizon order. Both lists are ascending.
** Shared by the client procedure and the grid node.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct QovrHorIter {
    QOVPool*    pool;             /* the caller's, everything of the iterator comes from it */
    int32_t*    sel;              /* selected horizon numbers */
    int32_t     selCount;
    int32_t     selCap;
    int32_t     restrictFlag;     /* the selection applies only when not 0 */
    int32_t*    scen;             /* the current scenario's horizon numbers */
    int32_t     scenCount;
    int32_t     scenCap;
    int32_t     takeAll;          /* every horizon survives */
    const char* items;            /* the walked array */
    int32_t     itemSize;
    int32_t     scenPos;
    int32_t     selPos;
};

/*
** Sets up an iterator over a selection (count numbers, or none): *it
** null allocates one from pool, an iterator of the same pool is reused
** (its scenario forgotten), one of another pool is ended and replaced.
** A selection starting with -1 starts with 0 (the base case) instead, and
** a 0 repeated at the start is dropped. 0, QOV_S_NOMEM, or QOV_S_BADARG
** for a null pool or it, a negative count or a missing list.
*/
QovStatus qovrhorInit(QOVPool* pool, int32_t count, const int32_t* list, int32_t restrictFlag, QovrHorIter** it);
/* The scenario's horizons (count numbers); 0, QOV_S_NOMEM or QOV_S_BADARG. */
QovStatus qovrhorSetScenario(QovrHorIter* it, int32_t count, const int32_t* numbers);
/* The number of the scenario's horizons that survive the selection. */
int32_t qovrhorGetNumHorizons(const QovrHorIter* it);
/* Starts a walk over items of itemSize bytes in the scenario's horizon order; 0. */
QovStatus qovrhorIterInit(QovrHorIter* it, const void* items, int32_t itemSize);
/* The next surviving item, or null at the end. */
const void* qovrhorIterGetNextHorizon(QovrHorIter* it);
/* Frees the lists and the iterator; null is accepted. */
void qovrhorTerm(QovrHorIter* it);

}  // extern "C"
