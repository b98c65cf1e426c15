/*
** Exposure measures of a statistics pass (module ostrelgq): the work areas
** of the exposure variables and their advance by one horizon. The General's
** statistics driver over a query sets them up and frees them;
** FinishStatistics takes the measures of every finished row.
*/
#include "grid/query/ostrelgqexp.h"

#include <cmath>

#include "grid/stats/qovstvar.h"
#include "qov/kernel.h"
#include "support/qovmtrack.h"

namespace {

// NaN is unequal to itself, so this is true just for a missing value.
bool missing(double v) { return v != v; }

}  // namespace

QovStatus SetupExposureMeasures(ExposureTable* t, QOVPool* pool, const NameInfo* vars, int32_t count, int32_t* any) {
    *t = ExposureTable{};
    if (count <= 0) return QOV_OK;
    t->pool = pool;
    t->areas = static_cast<ExposureArea**>(
        qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(count) * sizeof(ExposureArea*), QOV_ALLOC_ZERO));
    if (t->areas == nullptr) return QOV_S_NOMEM;
    // Set once the pointer array exists, because FreeExposureMeasures walks count entries. A
    // failure further down returns with the table half filled; the zero-filled pointers let the
    // free routine skip the areas never made.
    t->count = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t kind = vars[i].attr[3] & OUTVAR_KIND_MASK;
        if (kind != OUTVAR_KIND_EXPOSURE && kind != 16) continue;
        t->areas[i] = static_cast<ExposureArea*>(
            qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(ExposureArea), QOV_ALLOC_ZERO));
        if (t->areas[i] == nullptr) return QOV_S_NOMEM;
        *any = 1;
    }
    return QOV_OK;
}

void FreeExposureMeasures(ExposureTable* t) {
    if (t->areas == nullptr) return;
    for (int32_t i = 0; i < t->count; ++i)
        if (t->areas[i] != nullptr) t->pool->free(t->pool, t->areas[i]);
    t->pool->free(t->pool, t->areas);
    *t = ExposureTable{};
}

void expMeasGetSimVals(ExposureArea* a, int32_t position, double time, double ce, double ee, double pfe) {
    if (a == nullptr) return;
    const double miss = qovstatsMissing();
    a->ce = ce;
    a->pfe = pfe;
    a->ee = ee;
    // Position 0 drops whatever the area held. The integrals start at time 0, so the first horizon
    // weighs its full time: time 10 with EE 4 and CE 5 gives EEE 5, intEE 40 and intEEE 50.
    if (position == 0) {
        a->eee = missing(ee) || missing(ce) ? miss : std::fmax(ee, ce);
        a->epe = ee;
        a->eepe = a->eee;
        a->intEE = missing(ee) ? miss : time * ee;
        a->intEEE = missing(a->eee) ? miss : time * a->eee;
    } else if (!missing(ee)) {
        // Continuing that example, time 30 with EE 6 adds 20 * 6 to both integrals: EPE is 160 /
        // 30 and EEPE 170 / 30.
        const double dt = time - a->prevTime;
        // fmax returns its other operand when one is NaN, so without this test a missing EEE would
        // come back to life.
        if (!missing(a->eee)) a->eee = std::fmax(ee, a->eee);
        if (!missing(a->intEE)) {
            a->intEE += dt * ee;
            a->epe = a->intEE / time;
        }
        if (!missing(a->intEEE) && !missing(a->eee)) {
            a->intEEE += dt * a->eee;
            a->eepe = a->intEEE / time;
        }
    } else {
        // A missing EE spoils the rest of the series: later horizons find the sums missing and
        // leave them so, until position 0.
        a->eee = a->epe = a->eepe = a->intEE = a->intEEE = miss;
    }
    a->prevTime = time;
}

void ComputeExposureMeasuresStat(StatsContext* ctx) {
    double* s = ctx->statSlots;
    ExposureArea* a = ctx->exposure;
    if (a == nullptr) {
        const double miss = qovstatsMissing();
        s[ST_CE] = s[ST_PFE] = s[ST_EE] = s[ST_EPE] = s[ST_EEE] = s[ST_EEPE] = miss;
        return;
    }
    // Reads VALUE, MEAN and VAR, which must already be filled. It moves the area on, so a second
    // call for the same row would count that horizon again.
    expMeasGetSimVals(a, ctx->horizonInCube, ctx->horizonTime, s[ST_VALUE], s[ST_MEAN], s[ST_VAR]);
    s[ST_CE] = a->ce;
    s[ST_PFE] = a->pfe;
    s[ST_EE] = a->ee;
    s[ST_EPE] = a->epe;
    s[ST_EEE] = a->eee;
    s[ST_EEPE] = a->eepe;
}
