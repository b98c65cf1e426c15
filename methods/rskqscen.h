/*
** Query scenarios of a run as the runtime finds them: the scenario records
** the grid node fills, the lookups by name, version and result set with
** their tie-breaks, the removal of dynamic scenarios and the numbering of
** extra statistics (andrith slots 104, 116 to 120).
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/dorvex.h"

extern "C" {

/* One stress scenario of a query (zero-filled; filled by the grid node). */
struct QueryScenario {
    int32_t*       perSet;            /* one int32 per result set of the node */
    int32_t        columns;           /* value columns of the scenario */
    int32_t        horizonZero;       /* non-zero: the column block starts with a horizon-0 state */
    char           name[33];
    char           version[33];
    char           resultSet[33];     /* non-empty for the scenarios before the dynamic ones */
    int32_t        firstColumn;       /* set by updateScenResults */
    QueryScenario* next;
    char           nameSetKey[66];    /* name and result-set part (built by updateScenResults) */
    char           fullKey[99];       /* name, version, result-set part (33 bytes each) */
    uint8_t        ambiguous;         /* a partial key of it is shared with another scenario */
    void*          stress;            /* the pricing engine's stress scenario record, or null */
};

QovStatus allocScenData(void** inst, int32_t count, QueryScenario** first);
QovStatus updateScenResults(void** inst, int32_t id, uint8_t* rebuilt);
QueryScenario* findScenario(void** inst, const DvxText* name, const DvxText* version, const DvxText* resultSet,
                            int32_t resultSetNumber);
void* findResultSet(void** inst, int32_t number, const DvxText* name, int32_t* position);
void removeScenario(void** inst, QueryScenario* s);
QovStatus deleteDynamicScens(void** inst, int32_t count, int32_t* positions);
int32_t getExtraStatIndex(void** loader, const char* name, int32_t length, QOVCollator* coll);

}  // extern "C"
