/*
** What GET_RANKED_VALUES (rskrankvals.cpp) and the ranked-values data the
** grid gathers for it (rskrankvals_data.cpp) share: the records of the
** call sites, the vectors and the executor's data, the small pool and slot
** helpers, and the release and record routines both call.
*/
#pragma once

#include <cmath>
#include <cstring>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "rskrankvals.h"
#include "rsksymbols.h"
#include "skmem.h"
#include "support/zsort.h"

namespace rankvals {

inline constexpr int32_t kRunStress = 4;
inline constexpr uint32_t kPriceByPositions = 0x10;
inline constexpr uint32_t kNotRolledUp = 0x4000000;
inline constexpr int32_t kMethodMitigation = 12;
inline constexpr int32_t kMethodPrequery = 19;
inline const char* const kName = "GET_RANKED_VALUES";
inline const char* const kTopName = "GET_RANKED_VALUES_TOP";

/* The state of a call site on one execution slot. */
struct RankValsCallData {
    uint8_t top; /* 1: compiled as GET_RANKED_VALUES_TOP */
    uint8_t reserved[3];
    int32_t outVar;        /* position in the list of the kind, -1: the statistic context's */
    int32_t simTime;       /* literal horizon (1-based), -1 missing, 0 read at run time */
    int32_t noData;        /* 1 under executor kind 7 */
    int32_t hasIndex;      /* 1 with a fourth argument */
    int32_t truncWarnings; /* of the result-vector writer */
    int64_t* counts;       /* per horizon */
    double** values;       /* per horizon: sorted values */
    double** states;       /* per horizon: their state numbers */
    uint8_t* sorted;       /* per horizon */
    int32_t horizons;      /* entries of the four arrays, 0 before they are made */
    int32_t ownVectors;    /* 1: the vectors are the slot's own (statistics) and go back to its pool */
    uint8_t pad[16];       /* keeps neighbouring slots' records off one cache line */
};
static_assert(sizeof(RankValsCallData) == 80);

/* One call site: its per-slot records and the next site in compile order. */
struct RankValsSite {
    RankValsCallData* records;
    int32_t slots;
    int32_t reserved;
    RankValsSite* next;
};

/* Per output variable and horizon: one vector and its count. */
struct VarVectors {
    double** values; /* per horizon */
    double** states; /* per horizon, or null */
    double** raw;    /* per horizon, or null */
    int64_t* counts; /* per horizon */
};

/* A pricing thread's query vectors: one entry per output variable with call sites. */
struct RankValsThreadData {
    VarVectors* vars; /* per output variable; an entry without arrays has no call sites */
};

struct RankValsData {
    uint8_t called;    /* a GET_RANKED_VALUES call site was compiled */
    uint8_t topCalled; /* a GET_RANKED_VALUES_TOP call site was compiled */
    uint8_t reserved[2];
    int32_t kind;      /* the executor's kind at creation */
    int32_t varCount;  /* output variables of the list the call sites name */
    uint8_t* counters; /* per output variable: call sites naming it (outside statistics) */
    RankValsSite* first;
    RankValsSite* last;
    /* statistics (kind 2): the top aggregate and the sub-portfolio vectors, per client variable */
    int32_t statVars;
    int32_t statHorizons;
    int64_t topStride;
    double** topValues; /* horizons x stride */
    double** topStates;
    int64_t** topCounts;        /* per horizon */
    uint8_t** topSorted;        /* per horizon */
    const double*** subVectors; /* per horizon */
    int64_t** subCounts;
    /* mitigation: per roll-up variable, horizons x states per horizon */
    double** mitValues;
    double** mitStates;
    int64_t** mitCounts;
    int32_t mitHorizons;
    int32_t mitStatesPerHorizon;
    /* the Captains' query vectors, one per pricing thread */
    RankValsThreadData* threads;
    int32_t threadCount;
    int32_t threadHorizons;
    /* statistics (kind 2): the statistic context of each pricing thread's slot */
    int32_t ctxCount;
    int32_t reserved2;
    int32_t* ctxHorizon;        /* global horizon, 1-based */
    const double** ctxValues;   /* the context's value vector */
    int64_t* ctxStates;         /* states per horizon */
    const NameInfo** ctxRecord; /* the record of the context's variable */
    int32_t* ctxVar;            /* the context's variable position */
    uint8_t* ctxTop;            /* 1: the context is the top aggregate */
};

inline const DvxApi* apiOf(CmpExecutor* x) { return cmpeApi(x); }
inline QOVPool* poolOf(CmpExecutor* x) { return rskInstPool(x->instance); }
inline const NodeState* nodeOf(CmpExecutor* x) { return static_cast<const NodeState*>(x->instance[QRI_W_NODE]); }
inline RankValsData* dataOf(CmpExecutor* x) { return x != nullptr ? static_cast<RankValsData*>(x->rankVals) : nullptr; }

inline void* zalloc(QOVPool* pool, uint64_t bytes) {
    return pool != nullptr ? qovmAllocTracker(__FILE__, __LINE__, pool, bytes > 0 ? bytes : 1, QOV_ALLOC_ZERO)
                           : nullptr;
}
template <typename T>
inline T* zarray(QOVPool* pool, int64_t n) {
    return static_cast<T*>(zalloc(pool, sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1)));
}
inline void release(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

/* The pool of an execution slot, or null. */
inline QOVPool* slotPool(CmpExecutor* x, int32_t slot) {
    const DvxApi* api = apiOf(x);
    DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, slot) : nullptr;
    return e != nullptr ? api->slotPool(e) : nullptr;
}

inline int32_t slotCount(CmpExecutor* x) {
    const DvxApi* api = apiOf(x);
    int32_t n = api != nullptr ? api->slotCount(x->compiler) : 0;
    return n > 0 ? n : 1;
}

/* The node's total horizons (at least 1). */
inline int32_t totalHorizons(CmpExecutor* x) {
    RskQueryCubes q{};
    rskNodeQueryCubes(x->instance, &q);
    return q.totalHorizons > 0 ? q.totalHorizons : 1;
}

/* Where a Captain's query vectors of a cube start among the slices; *slices (when asked) all of them. */
inline int32_t cubeSliceStart(CmpExecutor* x, int32_t cube, int32_t* slices) {
    return rskNodeCubeFirstSlice(x->instance, cube, nullptr, slices);
}

/* Sorts count values ascending, missing first, their state numbers in step. */
inline QovStatus sortPair(QOVPool* pool, int64_t count, double* values, double* states, void** scratch) {
    if (count < 2) return QOV_OK;
    return qovtwvSortVector(pool, count, values, states, scratch);
}

/*
** Frees the executor's ranked-values data: the statistics and mitigation
** vectors, the threads' vectors, every call site's records (a slot's own
** sorted vectors back to its pool only when toSlotPools) and the data.
*/
void freeData(CmpExecutor* x, RankValsData* d, bool toSlotPools);
/* The per-horizon arrays of a record, made from pool on first use. */
bool recordArrays(RankValsCallData& r, QOVPool* pool, int32_t horizons);
/* The variable of a record: its own, or the statistic context's when it names none; -1 none. */
int32_t statisticsVariable(const RankValsData* d, const RankValsCallData& r, int32_t slot);

}  // namespace rankvals
