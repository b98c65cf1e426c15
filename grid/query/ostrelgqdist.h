/*
** Row distribution on both roles: the rows the Captains compute, one per
** Captain-side output variable, laid out as the client's rows, one per
** client output variable, with the derived, mark-to-market-only,
** profit-and-loss and ratio variables made from the rows of their group.
** The General's DistributeRows and the Captains' DistributeRows2 (after
** their merge, before their statistics) run the same distribution.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostreltypes.h"
#include "grid/node/ostrel.h"
#include "qov/kernel.h"

/* A plain variable: its only value is the mark-to-market row's base value, carried apart. */
bool OutVarMtmOnly(const NameInfo& v);
/* A variable the Captains compute rows for (neither plain nor derived from the mark-to-market row). */
bool OutVarCaptainSide(const NameInfo& v);
/* The Captain-side variables of a client list: their count, their client-list indexes to out when given. */
int32_t OutVarsCaptainSide(const NameInfo* vars, int32_t n, int32_t* out);
/*
** The client map: per client variable the Captain-side variable (index
** into cpn's oc entries) of the same name, or -1; names compare up to
** their first blank or NUL.
*/
void OutVarsDistMap(const NameInfo* vars, int32_t n, const int32_t* cpn, int32_t oc, int32_t* map);

/* What row distribution reads of the query and the run. */
struct RowDistSpec {
    const NameInfo* vars;       /* the client's output variables */
    int32_t varCount;
    int32_t clientCount;        /* O: client rows of a group for the kind */
    const int32_t* cpn;         /* the Captain-side variables: their client-list indexes */
    int32_t cpnCount;           /* oc: Captain rows of a group */
    const int32_t* map;         /* OutVarsDistMap */
    int32_t classCount;         /* N: level numbers of a row */
    int32_t refKind;            /* the reference variable's kind: 16 with mitigants, else 6 */
    uint8_t ratios;             /* ratios are taken */
    uint8_t skipMtmOnly;        /* mark-to-market-only variables get no row */
    uint8_t pnl;                /* profit and loss is taken (no stress run, no delta-normal cube) */
    uint8_t reserved;
    const int32_t* baseCellMarks; /* per cube: its rows are presummed base-cell blocks; null none */
    int32_t cubeMarks;
    /* the sets' value statistics: per set extraWidth doubles, per cube (minimum, maximum, sum of squares); null none */
    const double* extra;
    int32_t extraWidth;         /* 3, or 3 per cube when the cubes are held apart */
    int32_t extraSets;          /* sets of extra */
    int32_t groupsPerSet;       /* groups of a set: its slices */
    /*
    ** rows laid out per cube: per logical cube its states, the position of the
    ** base value in its rows' vectors (which are cubeStates[cube] + baseValues
    ** long); null: every row's base value is its vector's last element
    */
    int32_t cubeStateCount;     /* entries of cubeStates */
    const int32_t* cubeStates;
    int32_t baseValues;         /* base values after a row's states (0: 1) */
    int32_t reserved2;
};

/*
** The run's part of a spec: the ratio and skip modes from the run type, the
** post-pricing flag and the kind; the reference kind; profit and loss
** unless the run is a stress run or its cube delta-normal (plSwitch, the
** preliminary-query switch, no longer changes it).
*/
void RowDistModes(const NodeState* ns, int32_t kind, int32_t plSwitch, RowDistSpec* d);

/*
** clientRows client rows (groups of clientCount) from the Captain rows
** (groups of cpnCount; S header bytes, N level numbers, one value vector of
** VL doubles, the base value last): a Captain-side variable takes its
** row's vector, the mark-to-market variable the group's; a derived one a
** fresh vector from storage (VL doubles each) converted from the
** mark-to-market vector; a mark-to-market-only one a fresh zero vector
** with the next value of mtmOnly as its base value (no row without them).
** copy 1: the client arrays are apart and take the headers and levels;
** copy 0: the Captain rows are relabelled in place. Every client row's
** header gets its client variable number and flags; then profit and loss
** and ratios. With the sets' value statistics the mark-to-market row's
** header takes its set's (and cube's) minimum at 56, maximum at 48 and sum
** of squares at 64. 0; GQ_S_FAILED when a group has no mark-to-market row.
*/
QovStatus DistributeRowsBy(const RowDistSpec* d, int64_t S, int32_t copy, int32_t clientRows, double* storage,
                           int32_t* cLevels, uint8_t* cHeaders, double** cValues, const int32_t* pLevels,
                           uint8_t* pHeaders, double** pValues, int64_t VL, const double* mtmOnly);

/* Client rows of a group for a kind (0, 1: every client variable; 2, 3: all but the mark-to-market-only ones; else 0). */
int32_t OutVarsClientCount(const NameInfo* vars, int32_t n, int32_t kind);

/*
** Row distribution on a Captain after the merge (before its statistics):
** the node's client list (step 19) over the Captain rows of the kind,
** with the -7 switch plSwitch and classCount level numbers a row; the maps
** come from pool and are freed. The
** other arguments and the result as DistributeRowsBy; 0x803FC002 when the
** maps cannot be had. extra, when given, holds extraSets sets of
** extraWidth value statistics, a set being groupsPerSet groups. Rows laid
** out per cube give cubeStates (cubeStateCount logical cubes: each one's
** states, the base-value position of its rows) and the base values after
** them (RowDistSpec); null keeps the base value at each vector's end.
*/
QovStatus DistributeRows2(const NodeState* ns, QOVPool* pool, int32_t plSwitch, int32_t kind, int32_t classCount, int64_t S, int32_t copy,
                          int32_t clientRows, double* storage, int32_t* cLevels, uint8_t* cHeaders, double** cValues,
                          const int32_t* pLevels, uint8_t* pHeaders, double** pValues, int64_t VL, const double* mtmOnly,
                          const double* extra = nullptr, int32_t extraWidth = 0, int32_t extraSets = 0, int32_t groupsPerSet = 1,
                          const int32_t* cubeStates = nullptr, int32_t cubeStateCount = 0, int32_t baseValues = 1);

/*
** The statistics rows of a post-variable query's pre-pass onto the
** Captains' order before they go to the Captains: pre holds preRows rows
** of rowBytes in client order (one group per set and block, a row per
** client variable that is not plain), target the groups' rows in Captain
** order (a row per Captain-side variable). Each Captain-side row gets the
** row of its client variable, and the mark-to-market row, when the list
** has a profit-and-loss variable (kind 5), the profit-and-loss row. With
** target the pre-pass rows and no profit-and-loss variable nothing moves.
*/
void MapHeaderStatsForPV(const NameInfo* vars, int32_t n, const uint8_t* pre, int32_t preRows, uint8_t* target, int64_t rowBytes);
