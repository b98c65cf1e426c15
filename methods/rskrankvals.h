/*
** The ranked-values data of an executor as the grid drives it (andrith
** slots 88 to 99): whether the routines were compiled, the gathering and
** sorting of the vectors their call sites read, and their release. Each
** returns 0, 0x803FC002 without memory or 0x803FC009, and does nothing
** while the executor has no ranked-values data.
*/
#pragma once

#include <cstdint>

#include "cmpexecutor.h"

struct NodeState;
struct QueryState;
struct StatsContext;

/*
** The leading words of the user-statistics program record the General's
** statistics hand to slot 97: its list head, its executor and its
** function table.
*/
struct RankValsProgram {
    const void*  list;
    CmpExecutor* executor;
    void**       functions;
};

extern "C" {

/* Slots 88 and 89: 1 when a GET_RANKED_VALUES (GET_RANKED_VALUES_TOP) call site was compiled. */
int32_t qovrskRankValsCalled(CmpExecutor* x);
int32_t qovrskRankValsTopCalled(CmpExecutor* x);
/*
** Slot 90: frees all the data (a marker sends statistics call sites'
** vectors back to their slots' pools). The counts a caller names (its
** output variables, its horizons or, on a Captain, its result sets, its
** threads) are not read: the data free by the sizes they were made with.
*/
QovStatus qovrskReleaseRankValsData(CmpExecutor* x, int32_t outVars, int32_t resultSets, void* marker, int32_t threads);
/* Slot 91: gathers, sorts and hands to the call sites the mitigation block of every pricing thread. */
QovStatus qovrskSetupRankValsForMitigation(CmpExecutor* x, const void* pricing, int32_t block);
/* Slot 92: the per-thread query vectors of the variables with call sites (once). */
QovStatus qovrskSetupRankValsForQuery(CmpExecutor* x, const NodeState* ns);
/*
** Slot 93: the post-valuation vectors of every thread's entry record,
** gathered into one thread slot's vectors, state numbers running through
** the threads in order, then sorted.
*/
QovStatus qovrskRankValsForPostvarLevel(CmpExecutor* x, const void* pricing, int32_t record, int32_t thread,
                                        int64_t totalStates, int32_t horizons, int32_t outVars, int32_t sizeFactor,
                                        int32_t contexts);
/* Slot 94: the same from every thread's value buffer of one position (horizon, state, value of a state). */
QovStatus qovrskRankValsForPreQueryPos(CmpExecutor* x, const void* pricing, int32_t thread, const double* const* buffers);
/* Slot 95: the top aggregate's vectors, made once; later calls clear their sorted flags. */
QovStatus qovrskInitRankValsTopForStats(CmpExecutor* x);
/* Slot 98: a sub-portfolio vector of a variable and horizon (1-based); for the top aggregate also its top vector. */
QovStatus qovrskInitRankValsSubPortForStats(CmpExecutor* x, uint8_t top, int32_t horizon, const void* record,
                                            int32_t position, const double* values, int64_t count);
/*
** Slot 96: the statistic context of a slot (its context number): the
** global horizon, its variable and value vector, whether it is the top
** aggregate. 0x803FC002 when the context arrays cannot be made.
*/
QovStatus qovrskInitRankValsForStatCtx(CmpExecutor* x, const StatsContext* ctx, int32_t position, const double* values);
/*
** Slot 97: after a statistics row (query kind 0) of a slot, the sorted
** vectors of its top call sites become the top data when those are not
** sorted yet; every call site's sorted flag of the horizon is cleared.
*/
QovStatus qovrskFinishRankValsForStatCtx(const QueryState* qs, const NodeState* ns, const RankValsProgram* program,
                                         int32_t slot, uint8_t top);
/* Slot 99: the top vector of a variable and horizon index, sorted first when it is not yet. */
QovStatus qovrskRankValsTopDataForOV(CmpExecutor* x, int32_t position, int32_t horizon, int64_t stride, double** values,
                                     double** states, int64_t* count, uint8_t** sorted);

}  // extern "C"
