/*
** Horizons of a pricing run (numbers, dates and labels in the state's
** horizon arrays), the base-date text and the cash-flow bucket dates of a
** cash-flow project. Implemented in twvhorizon.cpp; called by the PRICE,
** STRESS and DISTRIBUTE set-up.
*/
#pragma once

#include <cstdint>

#include "twvenv.h"
#include "rgrdstr.h"

/* Widths of the printed horizon labels and of the base-date text. */
inline constexpr int32_t TWV_HORIZON_LABEL_WIDTH = 10;
inline constexpr int32_t TWV_BASE_DATE_WIDTH = 18;

/* One cash-flow leg: its buckets' names, labels and dates, the base first within each bucket. */
struct TwvCfLeg {
    char    name[33];             /* leg name */
    int32_t bucketCount;          /* buckets (halved for bucket type 3) */
    char*   bucketNames;          /* 33 bytes per bucket */
    char*   bucketNames2;         /* bucket type 3: the second names, 33 bytes each */
    char*   labels;               /* 11 bytes per bucket and horizon, base included */
    double* dates;                /* per bucket and horizon, base included */
};

/* The cash-flow information of a run (the state's cfDates). */
struct TwvCfDates {
    int32_t   legCount;
    TwvCfLeg* legs;
    uint8_t   valid;              /* 1 once computed */
    int32_t   bucketType;         /* 0 none, 1 simple, 2 cumulative, 3 all */
};

/*
** Horizons of a simulation run from its simulation record's horizon numbers:
** sorted, each from 1 to 32767 kept once; dates advanced from the run date
** (options byte 104) in the state's horizon interval; labels in
** "NLDATES". Nothing is built without a specification or horizons.
*/
void TwvBuildSimHorizons(RGRDStr* state, const SimSpec* spec);
/* The one horizon of a delta-normal run; returns its date. */
double TwvBuildDNHorizon(RGRDStr* state, const DNSpec* spec);
/* The base-date text of the run date in 18 characters with format; a fresh 64-byte work block. */
int32_t TwvMakeBaseDate(RGRDStr* state, const XoFormatInfo* format);
/*
** Cash-flow bucket dates of a cash-flow project; earlier legs are freed
** first. 0 (also for a project that is not a cash-flow one), 1 when the
** leg schedule cannot be built; a method without a simulation record in
** a run of more than one horizon ends the run with 1012 (note 140).
*/
int32_t CalculateCfDates(RGRDStr* state);
