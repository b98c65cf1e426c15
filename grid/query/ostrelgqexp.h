/*
** Exposure measures of a statistics pass: per exposure output variable a
** work area that carries CE, PFE, EE and the running EEE, EPE and EEPE
** from one horizon of a series to the next. The statistics driver makes
** and frees the work areas of one pass; each finished row of an exposure
** variable advances its area and takes the six measures.
*/
#pragma once

#include <cstdint>

#include "grid/control/nameinfo.h"
#include "grid/stats/ostrelgt.h"

/* One work area: the measures of the last row, the two integrals and the previous horizon's time. */
struct ExposureArea {
    double ce;          /* current exposure: the row's VALUE */
    double pfe;         /* potential future exposure: the row's VAR */
    double ee;          /* expected exposure: the row's MEAN */
    double eee;         /* effective expected exposure: the running maximum of EE */
    double epe;         /* expected positive exposure: the time average of EE */
    double eepe;        /* effective expected positive exposure: the time average of EEE */
    double intEE;       /* integral of EE so far */
    double intEEE;      /* integral of EEE so far */
    double prevTime;    /* time of the previous horizon */
};
static_assert(sizeof(ExposureArea) == 9 * sizeof(double));

/* The work areas of one statistics pass, one slot per client output variable. */
struct ExposureTable {
    QOVPool* pool;          /* the node's pool they come from */
    int32_t count;          /* client output variables */
    ExposureArea** areas;   /* [count], null for a variable that is no exposure variable */
};

/*
** The table of count client output variables vars (flags words in their
** fourth attribute): a zero-filled work area for each of kind 6 or 16. *any becomes 1 when an
** area exists (also when a later one failed). No variables: 0, the flag
** untouched. 0, or 0x803FC002 when the table or an area cannot be had.
*/
QovStatus SetupExposureMeasures(ExposureTable* t, QOVPool* pool, const NameInfo* vars, int32_t count, int32_t* any);

/* Free the work areas and the table; nothing when there is none. */
void FreeExposureMeasures(ExposureTable* t);

/*
** Advance one work area by one horizon: the row's CE, EE and PFE, its
** horizon position (0 starts a series) and the horizon's time. A null area
** is ignored.
*/
void expMeasGetSimVals(ExposureArea* a, int32_t position, double time, double ce, double ee, double pfe);

/*
** Slots CE, PFE, EE, EPE, EEE and EEPE of a finished row of an exposure
** variable from its work area advanced by the row (VALUE, VAR and MEAN as
** they stand); without a work area the six slots are missing.
*/
void ComputeExposureMeasuresStat(StatsContext* ctx);
