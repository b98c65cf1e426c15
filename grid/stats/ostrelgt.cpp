/*
** The statistics driver of the General (module ostrelgt): the job that a
** statistics thread runs for a bound row. The query side binds the rows and
** hands them out; the threads call this for every row of kinds 0 and 3.
*/
#include "ostrelgt.h"

#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"

extern "C" int32_t StatsRunJob(StatsContext* ctx) {
    if (ctx->skipRow) return 0;
    if (ctx->jobKind != STATS_JOB_STATISTICS && ctx->jobKind != STATS_JOB_PREPASS) return 0;
    int32_t rc = ctx->momentsOnly ? BasicStatistics(ctx) : AllQuantiles(ctx);
    if (rc == 0) rc = FinishStatistics(ctx);
    return rc;
}
