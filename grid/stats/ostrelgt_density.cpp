/*
** The densities with points of the statistics driver (module ostrelgt):
** a row's density computed by the density extension or as a normal
** density, its job, and its points and arrays moved into the density row.
** The statistics driver runs these for density rows.
*/
#include "grid/stats/ostrelgt_internal.h"

#include <cmath>
#include <cstring>

#include "density/dunmor.h"
#include "grid/stats/qovstdelta.h"
#include "grid/stats/qovstnorm.h"
#include "grid/stats/qovstrow.h"
#include "grid/stats/qovstsort.h"
#include "grid/stats/qovstvar.h"
#include "grid/query/ostrelgq.h"
#include "support/qovmtrack.h"

using namespace ostrelgt_internal;

/* ---------------------------------------------------- Densities with points */

namespace {

double missingDouble() { return qovstatsMissing(); }

/* The data callback of the density task: the row's values in one chunk, then none. */
void GetDensData(void* caller, double** values, double** weights, int64_t* count) {
    auto* ctx = static_cast<StatsContext*>(caller);
    *weights = nullptr;
    // The count is both input and output: it must be 0 on the first call, and a non-zero count
    // says that the chunk was already delivered. An empty row delivers 0 values at once.
    if (*count != 0) {
        *values = nullptr;
        *count = 0;
        return;
    }
    *values = ctx->valueVector;
    *count = ctx->valueCount;
}

// The task and the two parameter records it points to share one allocation, so the links set at
// binding hold as long as the context's pool does.
struct DensityTaskBlock {
    DensityTask task;
    HistParms hist;
    DensParms dens;
};

}  // namespace

extern "C" int32_t StatsBindDensity(StatsContext* ctx, QOVHandle* host, const OSTREL_DENSINFO* d, int32_t pctlDef,
                                    int32_t densityOfValues) {
    // Cleared before the skipRow return, so that a skipped row cannot show the curve of the row
    // bound before it.
    ctx->densityResult = nullptr;
    ctx->densityOfValues = densityOfValues;
    if (ctx->skipRow) return 0;
    // Loaded once and kept for later rows. The loading handle is remembered because
    // StatsEndDensity releases the extension through it.
    if (ctx->densityExtension == nullptr) {
        ctx->densityExtension = host->qovExtensionLoad(host, L"dunmor", 6, nullptr, nullptr);
        if (ctx->densityExtension == nullptr) return static_cast<int32_t>(kFailed);
        ctx->densityHost = host;
    }
    if (ctx->densityInstance == nullptr) {
        auto* rec = reinterpret_cast<DunmorRecord*>(ctx->densityExtension);
        const DensityCreate create{1, ctx};
        ctx->densityInstance = rec->CreateInstance(ctx->densityExtension, &create);
        if (ctx->densityInstance == nullptr) return static_cast<int32_t>(kFailed);
    }
    // Kernel, point count, trim switch and percentile rule are taken from the record of the row
    // that builds the task. Later rows reuse them and read only the bandwidth constant from their
    // own record.
    if (ctx->densityTask == nullptr) {
        auto* b = static_cast<DensityTaskBlock*>(
            qovmAllocTracker(__FILE__, __LINE__, ctx->ctxPool, sizeof(DensityTaskBlock), QOV_ALLOC_ZERO));
        if (b == nullptr) return static_cast<int32_t>(kNoMem);
        b->task.hist = &b->hist;
        b->task.dens = &b->dens;
        b->task.data = GetDensData;
        b->dens.kernelKind = d->word12;
        b->dens.points = d->word8;
        b->dens.trim = static_cast<uint8_t>(d->word16 & 0xFF);
        b->dens.pctlDef = pctlDef;
        // Mode 0 makes StatsMoveDensity scale the running sums to 100.
        b->dens.scaleMode = 0;
        ctx->densityTask = &b->task;
    }
    DensityTask* t = ctx->densityTask;
    /* each row scans its own range: a range kept from the previous row would lay this row's bins out */
    t->hist->lower = t->hist->upper = t->hist->binWidth = missingDouble();
    t->hist->valueCount = ctx->valueCount;
    t->dens->lowerBound = t->dens->upperBound = t->dens->weightMult = missingDouble();
    t->dens->bandwidth = d->value0;
    t->dens->reflect = (ctx->outVarFlags & OUTVAR_KIND_MASK) == OUTVAR_KIND_EXPOSURE ? 1 : 0;
    return 0;
}

namespace {

/* Runs the row's density task, set up for its kind; the result stays null when the row gets none. */
int32_t performDensity(StatsContext* ctx) {
    // Kind 3 gets no curve unless densityOfValues asks for it. The result is then still null, and
    // the move writes 0 points.
    if ((ctx->outVarFlags & OUTVAR_KIND_MASK) == 3 && !ctx->densityOfValues) return 0;
    DensityInstance* inst = ctx->densityInstance;
    DensResult* r = nullptr;
    // The result is fetched only after a successful run. A failure is not reported as a status: it
    // shows only as a null densityResult, so the row keeps its statistics and the job goes on.
    if (inst->ops->perform(inst, ctx->densityTask) == QOV_OK &&
        inst->ops->valueGet(inst, DENS_VALUE_DENSITY, &r, nullptr) == QOV_OK)
        ctx->densityResult = r;
    return 0;
}

}  // namespace

extern "C" int32_t ComputeDensity(StatsContext* ctx) {
    ctx->densityResult = nullptr;
    if (ctx->densityTask == nullptr || ctx->densityInstance == nullptr) return 0;
    ctx->densityTask->type = DENS_TASK_KERNEL;
    return performDensity(ctx);
}

// Uses the same task as ComputeDensity, switched by its type. MEAN and STD must already be in the
// slots, which is why StatsDensityJob calls it after DeltanormalStatistics.
extern "C" int32_t GenerateNormalDensity(StatsContext* ctx) {
    ctx->densityResult = nullptr;
    if (ctx->densityTask == nullptr || ctx->densityInstance == nullptr) return 0;
    ctx->densityTask->type = DENS_TASK_NORMAL;
    ctx->densityTask->dens->mean = ctx->statSlots[ST_MEAN];
    ctx->densityTask->dens->stdDev = ctx->statSlots[ST_STD];
    return performDensity(ctx);
}

extern "C" int32_t StatsDensityJob(StatsContext* ctx) {
    if (ctx->skipRow) return 0;
    /* a delta-normal row: its moments in closed form, then the normal curve they give */
    if (ctx->deltaNormal != nullptr) {
        const uint8_t momentsOnly = ctx->momentsOnly;
        // The flag is raised only for this call and then restored, so the context leaves the job
        // with the mark its binding gave it.
        ctx->momentsOnly = 1;
        const int32_t rc = DeltanormalStatistics(ctx);
        ctx->momentsOnly = momentsOnly;
        if (rc == 0) GenerateNormalDensity(ctx);
        return 0;
    }
    int32_t rc = ctx->momentsOnly ? BasicStatistics(ctx) : AllQuantiles(ctx);
    // The density runs after the quantile step, which has taken the missing values out of
    // valueVector and lowered valueCount, the two fields the data callback hands over. A
    // moments-only row has no such step and gets no curve. A failed step skips both the density
    // and FinishStatistics, and its status is returned.
    if (rc == 0 && !ctx->momentsOnly) ComputeDensity(ctx);
    if (rc == 0) rc = FinishStatistics(ctx);
    return rc;
}

extern "C" int32_t StatsMoveDensity(StatsContext* ctx, uint8_t* row, QOVPool* pool, int32_t densMode) {
    if (ctx->skipRow) return 0;
    std::memcpy(row + STATS_HDR_BASE, &ctx->statSlots[ST_VALUE], sizeof(double));
    const bool negate = (hdrInt(row, STATS_HDR_FLAGS) & OUTVAR_NEGATE_TAIL) != 0;
    const int32_t slots[3] = {ST_VAR, ST_VAR_L, ST_VAR_U};
    for (int32_t i = 0; i < 3; ++i) {
        double v = ctx->statSlots[slots[i]];
        // The comparison v == v is false for a missing value, which is therefore stored unchanged.
        // With the flag set, a VAR of 12.5 is stored as -12.5.
        if (negate && v == v) v = -v;
        std::memcpy(row + offsetof(OSTREL_DENSITYROW, var) + i * sizeof(double), &v, sizeof v);
    }
    const DensResult* r = ctx->densityResult;
    int32_t count = r != nullptr && r->points > 0 ? r->points : 0;
    double total = missingDouble();
    QovStatus st = QOV_OK;
    if (count > 0) {
        // The first link is the start of the old block, since x, density and cumulative values lie
        // in one allocation. Freeing it frees all three arrays.
        double* old = nullptr;
        std::memcpy(&old, row + STATS_DROW_ARRAYS, sizeof old);
        if (old != nullptr) pool->free(pool, old);
        // The links are cleared before the allocation, so that a failure leaves null links in the
        // row instead of pointers to freed memory.
        std::memset(row + STATS_DROW_ARRAYS, 0, 3 * sizeof(double*));
        auto* block = static_cast<double*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(count) * 3 * sizeof(double), 0));
        if (block == nullptr) {
            count = 0;
            st = kNoMem;
        } else {
            double* x = block;
            // With 200 points the block has 600 doubles: x from 0, the density from 200, the
            // cumulative values from 400.
            double* f = block + count;
            double* cum = block + 2 * static_cast<int64_t>(count);
            std::memcpy(x, r->x, static_cast<size_t>(count) * sizeof(double));
            std::memcpy(f, r->y, static_cast<size_t>(count) * sizeof(double));
            if (ctx->deltaNormal != nullptr) {
                /* the normal distribution function of the standardised points */
                const double mean = ctx->statSlots[ST_MEAN], sd = ctx->statSlots[ST_STD];
                // A missing moment or a spread of practically zero cannot standardise the points,
                // so the cumulative values become missing, while the total stays 1.
                const bool usable = mean == mean && sd == sd && sd > 1.110223024625157e-16;
                for (int32_t i = 0; i < count; ++i)
                    cum[i] = usable && x[i] == x[i] ? zprbnrm((x[i] - mean) / sd) : missingDouble();
                total = 1.0;
            } else if (densMode != 0) {
                double sum = 0.0;
                for (int32_t i = 0; i < count; ++i) cum[i] = sum += f[i];
                const int32_t scale = ctx->densityTask != nullptr ? ctx->densityTask->dens->scaleMode : 0;
                const double S = sum;
                // Densities 2, 3, 5 give running sums 2, 5, 10, and the factor 100 / 10 turns them
                // into 20, 50, 100. A sum of nearly zero is left unscaled to avoid the division.
                // This branch sets no total, so the row's area stays missing.
                if (scale == 0 && S != 100.0 && std::fabs(S) > 1.110223024625157e-12) {
                    for (int32_t i = 0; i < count; ++i) cum[i] *= 100.0 / S;
                } else if (scale == 2 && S != 1.0 && std::fabs(S) > 1.110223024625157e-12) {
                    for (int32_t i = 0; i < count; ++i) cum[i] /= S;
                }
            } else {
                /* the integral over each step of the parabola through the last three points */
                const double h = count > 1 ? x[1] - x[0] : 0.0;
                // Written as a negated comparison so that a missing step width is caught as well.
                // A single point has h = 0 and ends here with total 0. The step is taken from the
                // first two points, so the formula below needs equally spaced x.
                if (!(h >= 1.110223024625157e-16)) {
                    for (int32_t i = 0; i < count; ++i) cum[i] = missingDouble();
                    total = 0.0;
                } else {
                    // The curve counts as 0 outside its points, which lets the first steps and the
                    // closing one use the same formula.
                    auto fv = [&](int32_t i) { return i < 0 || i >= count ? 0.0 : f[i]; };
                    double sum = 0.0;
                    // The extra pass at i = count adds the step from the last point down to 0. It
                    // enters only the total, so the total may exceed the last cumulative value:
                    // densities 1, 1 with h = 1 give 0.417 and 1.5, but a total of 2.083.
                    for (int32_t i = 0; i <= count; ++i) {
                        const double f0 = fv(i), f1 = fv(i - 1), f2 = fv(i - 2);
                        // The terms reduce to h x (5 f0 + 8 f1 - f2) / 12. For h = 1 and densities
                        // 1, 2, 3 that is (15 + 16 - 1) / 12 = 2.5.
                        double step = f1 * h + (f0 - f2) / (2.0 * h) * h * h / 2.0 +
                                      (f0 - 2.0 * f1 + f2) / (2.0 * h * h) * h * h * h / 3.0;
                        // The parabola can dip below zero next to a steep fall: f2 = 6 and f1 = f0
                        // = 0 give -0.5 for h = 1. The trapezoid, here 0, replaces it, so
                        // non-negative densities never make the cumulative values fall.
                        if (step < 1.110223024625157e-13) step = (f1 + f0) * h / 2.0;
                        sum += step;
                        if (i < count) cum[i] = sum;
                    }
                    total = sum;
                }
            }
            double* arrays[3] = {x, f, cum};
            std::memcpy(row + STATS_DROW_ARRAYS, arrays, sizeof arrays);
        }
    }
    // Area and point count are written on failure too: without memory the row has 0 points and a
    // missing area, and kNoMem is returned.
    std::memcpy(row + offsetof(OSTREL_DENSITYROW, area), &total, sizeof total);
    std::memcpy(row + STATS_DROW_POINTS, &count, sizeof(int32_t));
    // Destroyed only now, after the curve has been copied into the row's own block.
    if (ctx->densityInstance != nullptr) ctx->densityInstance->ops->destroy(&ctx->densityInstance);
    ctx->densityResult = nullptr;
    return static_cast<int32_t>(st);
}

extern "C" void StatsEndDensity(StatsContext* ctx) {
    // The instance goes before the extension that created it. The task is only forgotten, because
    // its memory belongs to the context's pool.
    if (ctx->densityInstance != nullptr) ctx->densityInstance->ops->destroy(&ctx->densityInstance);
    if (ctx->densityExtension != nullptr)
        ctx->densityHost->qovExtensionRelease(ctx->densityHost, ctx->densityExtension);
    ctx->densityExtension = nullptr;
    ctx->densityTask = nullptr;
    ctx->densityResult = nullptr;
}
