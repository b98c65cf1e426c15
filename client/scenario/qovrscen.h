/*
** The scenario-horizon lookup: scenario names numbered in order of first
** addition and (scenario, horizon) pairs numbered in ascending order into
** state indexes. Linked into the client procedure, the grid node and the
** method runtime, so that every side numbers the same states alike.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "qov/ext/qoveavl.h"
#include "qov/kernel.h"

extern "C" {

/* Horizon kinds of a lookup. */
inline constexpr int32_t SCEN_HORIZ_NONE   = 0;  /* no horizons */
inline constexpr int32_t SCEN_HORIZ_NUMBER = 1;  /* horizon numbers (int32) */
inline constexpr int32_t SCEN_HORIZ_DATE   = 2;  /* horizon dates (doubles, kept as whole days) */

/* A scenario entry, owned by the caller: the name in its first key-length bytes, then at the next
** 8-byte boundary these fields. */
struct ScenEntryTail {
    int32_t  horizonCount;
    int32_t* horizonNumbers;
    double*  horizonDates;
    int32_t  scenarioIndex;           /* written by the lookup */
};

struct ScenHorizLookup {
    QOVPool*     pool;                /* "ScenLkupPool", this lookup's alone */
    QoveavlExt*  avl;                 /* the tree extension */
    QOVCollator* fold;                /* case folder, or null for ASCII rules */
    QoveavlTree* scenarios;           /* "ScenLookup" (key length not 0) */
    QoveavlTree* pairs;               /* "ScenHorizLookup" (horizon kind not 0) */
    int32_t      horizonKind;
    int32_t      keyLength;
    int32_t      scenarioCount;       /* next scenario index */
    void*        spareScen;           /* node kept from an insertion that found its key */
    void*        sparePair;
};

/* A pair node: the tree's links, the state index, the key (scenario index, horizon). */
struct ScenPairNode {
    void*   links[2];                 /* 0 */
    int32_t stateIndex;               /* 16 */
    int32_t scenario;                 /* 20: key */
    int32_t horizon;                  /* 24: key */
    int32_t reserved;
};
static_assert(offsetof(ScenPairNode, scenario) == 20);
static_assert(sizeof(ScenPairNode) == 32);

ScenHorizLookup* CreateScenHorizLookup(QOVCollator* fold, int32_t keyLength, int32_t horizonKind);
void DestroyScenHorizLookup(ScenHorizLookup* l);
/* The entry now registered under the entry's name (this one when new), or null. */
void* AddScenToLookup(ScenHorizLookup* l, void* entry);
/* 0 added, -1 already there, -2 no node or refused. */
int32_t AddScenHorizonToLookup(ScenHorizLookup* l, int32_t scenario, int32_t number, double date);
int32_t AddHorizonSetToLookup(ScenHorizLookup* l, int32_t count, const int32_t* numbers, const double* dates,
                              int32_t scenario);
int32_t AddScenHorizonSetToLookup(ScenHorizLookup* l, void* entry);
void SetScenHorizonStateIndexes(ScenHorizLookup* l);
int32_t GetScenIdx(ScenHorizLookup* l, const char* name, int32_t length);
int32_t GetStateIdxByHoriz(ScenHorizLookup* l, int32_t scenario, int32_t number, double date);
void GetAllScenHoriz(ScenHorizLookup* l, void* out);

}  // extern "C"
