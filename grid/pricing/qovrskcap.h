/*
** The compute object as a Captain holds it: allocated by the node's main
** before the first instance step, given its pricing threads by the
** instance step (or by the position pass of a run without one), fed
** through the Captain's ValueSet and driven by PerformTask, and freed
** before the node's pool at the end of the run. Beside the pricing
** engine's own record it keeps what the position passes need: the cube,
** the level keys of the first cube and the per-position arrays.
*/
#pragma once

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskinst.h"

inline constexpr int32_t VALUESET_STATE_OFFSET = 9;
inline constexpr int32_t VALUESET_STATE_COUNT  = 11;
inline constexpr int32_t VALUESET_STATE_VECTOR = 16;
inline constexpr int32_t VALUESET_DRAWS        = 4;
inline constexpr int32_t VALUESET_VAR_INDEX    = 34;  /* state-generation variable indexes */
/*
** Hands a value to the Captain's compute object (value: a count or
** offset; address: a vector); nothing to keep without one. The draws also
** set the draws per step of method 6 (the node's factor rows).
*/
QovStatus ValueSet(CaptainNode* c, int32_t code, int64_t value, void* address);
/* Risk-factor allocation of the pricing threads for count market states. */
QovStatus PerformTaskAllocateRfac(CaptainNode* c, int32_t count);
/* The scenario cash-flow key look-up of the runtime. */
QovStatus SetupScenCfKeyIdLkup(CaptainNode* c);
/* The Captain's compute object (null before the instance step). */
QovrskPrivate* computeOf(CaptainNode* c);

/*
** The compute object of a Captain as the position passes use it: the
** pricing engine's compute object (first, so that its pricing threads find
** this record), to which the pricing set-up attaches the run's program for
** position pricing, the level keys of the first cube and the per-position
** arrays of the pass.
*/

struct CaptainCompute {
    QovrskPrivate compute;      /* first: the compute object and its pricing threads */
    CubeCtx  cube;              /* its one cube */
    NodeState* node;            /* the Captain's node state */
    int32_t  threads;           /* pricing threads */
    int32_t  priced;            /* positions priced */
    LevKeyTable keys;           /* level keys of the first cube */
    LevKeyTable cellKeys;       /* a kept portfolio in base-cell mode: its base cells (list and count) */
    struct KeptCellHash* cellHash; /* their look-up by key, or null */
    int32_t  keyCapacity;       /* key capacity of the pass */
    int32_t  unknownCount;      /* 1 when the expected count was unknown at set-up */
    int32_t* owners;            /* store by position: owner rank per position */
    int32_t* owned;             /* store by position: positions owned per Captain rank */
    int32_t* posThread;         /* group-by-thread: pricing thread per position */
    int32_t  rowOffset;         /* m: the stored part of a row starts here */
    struct PosIdEntryLV** positionIds; /* LOAD_VALUES with kept positions: the ids of the received rows, or null */
    int32_t  positionIdBuckets; /* buckets of positionIds */
    int32_t* valueRowOf;        /* LOAD_VALUES with mitigation rows: per received position its first loaded row + 1
                                   (0: none), or null */
    int32_t  valueRowOfCount;   /* entries of valueRowOf */
};

/*
** The node main's allocation of the Captain's compute object before the
** first instance step: the record with the run's shape (risk factors,
** method, horizons and their dates, threads per node of the options), no
** threads yet. A second call keeps the first object.
*/
QovStatus CaptainComputeAlloc(CaptainNode* c);
/*
** Make the Captain's compute object with its pricing threads when the
** instance step has not, states market states from global index
** firstState split among them by the compute object. An object that has
** its threads is kept as it is.
*/
QovStatus CaptainPassCompute(CaptainNode* c, int32_t states, int32_t firstState);
/*
** The compute object's first values once it has its threads: the
** pricing initialisation and termination tasks, no market states yet (step
** 2 deals them) and every risk factor additive (code 2) until the
** state-generation variables give their measurement levels.
*/
QovStatus CaptainComputeReady(CaptainNode* c);
/* Allocation, threads and first values at once, for a Captain without the instance step. */
QovStatus CaptainComputeCreate(CaptainNode* c);
/* End the threads and free the compute object; nothing without one. */
void CaptainComputeDestroy(CaptainNode* c);
/*
** Fork-join on the compute object's threads (its statuses). Kind 3 runs
** the pricing program the set-up attached; without one the Captain
** refuses with a journal line and 0x803FC009.
*/
QovStatus PerformTask(CaptainNode* c, const ThreadTask* task);
/* PerformTask in its two halves (StartTask and FinishTask of the compute object). */
QovStatus StartTask(CaptainNode* c, const ThreadTask* task);
QovStatus FinishTask(CaptainNode* c);
/* After a failed task: 1 when a thread ran out of memory, 2 when one failed otherwise, 0 neither. */
int32_t CaptainThreadFailure(const CaptainNode* c);
/* The positions priced so far (one past the highest position number priced). */
int32_t CaptainPricedCount(const CaptainNode* c);
