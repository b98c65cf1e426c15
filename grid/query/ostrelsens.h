/*
** Sensitivity queries: for every result cell and requested output
** variable, how the value summed over the cell's positions reacts to the
** requested risk factors. Deltas by central differences, gammas from the
** second difference, optionally a time slot (date bumps of 1, or 3 when
** the first difference vanishes) and the cross gammas between every two
** slots in a sparse matrix. Here: the value store and its records, the
** bump sizes, one position's differences over a pricing callback, the
** addition of stores, and the transfer of the records to the General in
** pieces.
*/
#pragma once

#include <cstdint>

#include "grid/query/qovsmatrix.h"
#include "qov/grid.h"
#include "qov/kernel.h"

inline constexpr double SENS_RELATIVE_ZERO = 1e-15;
inline constexpr double SENS_MIN_TIME_DIFFERENCE = 1.110223024625157e-13;
inline constexpr double SENS_OVERFLOW_GUARD = 8.988465674311578e307;
inline constexpr double SENS_LARGEST = 1.7976931348623157e308;
inline constexpr double SENS_QUOTIENT_BOUND = 1.3407807929943e154;
inline constexpr int32_t SENS_PIECE = 8096;           /* elements per transfer piece */
inline constexpr int32_t SENS_LIVENESS_ROWS = 1000;   /* records between the General's words */

/* The query's sensitivity request as the Captain keeps it. */
struct SensRequest {
    int32_t        timeFlag;     /* a time slot after the factor slots */
    uint8_t        crossGammas;  /* cross gammas wanted */
    int32_t        factorCount;
    int32_t        outputCount;
    const int32_t* factors;      /* positions of the bumped factors in the risk-factor vector */
    const int32_t* outputs;      /* positions of the outputs in a position's output values */
};

/* The slot count c: one per factor, plus the time slot. */
inline int32_t SensSlots(const SensRequest* r) { return r->factorCount + (r->timeFlag != 0 ? 1 : 0); }

/* One cell and output variable. */
struct SensRecord {
    double*       deltas;        /* c + 1: one per slot, then the sum of the base values */
    double*       gammas;        /* c */
    int32_t       count;         /* positions */
    int32_t       reserved;
    SparseMatrix* cross;         /* slots x slots, entry (j, i) with i < j; null without cross gammas */
};

/* The value store of one query. */
struct SensVals {
    QOVPool*     pool;
    SensRecord** cells;          /* per cell an array of outputCount records */
    int32_t      cellCount;
    int32_t      outputCount;
    int32_t      slots;          /* c */
};

/*
** A store of cells x outputs records of c slots, zero-filled from pool,
** with a cross-gamma matrix of capacity 16 per record when asked, made in
** matrixPools[cell] (null: pool) so that it grows in the pool of the
** thread that fills it. 0x803FC002 (nothing left allocated).
*/
QovStatus NewSensVals(QOVPool* pool, int32_t cells, int32_t outputs, int32_t slots, bool crossGammas,
                      QOVPool* const* matrixPools, SensVals** out);
/* Every array, matrix and record of the store, then the store, into its pool. */
void FreeSensVals(SensVals* v);

/* target += source over c slots: counts, deltas, gammas and the base sum (missing wins), then the matrices. */
QovStatus AccumulateSensitivity(SensRecord* target, const SensRecord* source, int32_t c);
/* Every record of source into target (same shape); the first failure. */
QovStatus AccumulateSensitivities(SensVals* target, const SensVals* source);

/* For output kind 3 and a cash index of 0 or more: the cash value added to *value (overflow to the largest double). */
void addCash(int32_t kind, int32_t cashIndex, const double* outputs, double* value);

/*
** The bump of every slot: the larger of |x x relative| and minimum, x the
** factor's value in rf (a missing x leaves 0); the time slot's bump is 1.
*/
void SensBumpSizes(const SensRequest* r, const double* rf, double relative, double minimum, double* bumps);

/*
** The pricing of one position as computePositionSens asks for it: the
** position valued in the risk-factor vector as it stands now, its output
** values into *outputs. When moveDate is set the evaluation date is
** evalDate for this valuation; refreshLags asks for the vector's lags to
** follow a changed date factor first.
*/
struct SensPricer {
    void* ctx;
    QovStatus (*price)(void* ctx, int32_t moveDate, double evalDate, int32_t refreshLags, const double** outputs);
    /* the end of the position on the method runtime; a project abort answers 0x803FC009 */
    QovStatus (*close)(void* ctx);
};

/* What computePositionSens needs beside the request: the vector, the bumps and the outputs' cash rule. */
struct SensPosition {
    double*        rf;           /* the risk-factor vector, bumped and restored in place */
    const double*  baseRf;       /* its base values */
    int32_t        rfCount;
    const double*  bumps;        /* c */
    const uint8_t* outputKinds;  /* per requested output its kind byte (3 carries cash); null: none */
    int32_t        cashIndex;    /* the accumulated-cash output, negative: none */
    int32_t        evalDateFlag; /* the evaluation date differs from the run date */
    double         evalDate;
    double*        positionGammas;   /* c x outputs per-position gammas (with cross gammas), else null */
    int32_t*       missingCount;     /* grows per missing base value of a kind-3 output; may be null */
    int32_t        countPosition;    /* the cell's first record counts the position */
    double*        work;             /* 3 x outputs: base, up and down values */
    uint8_t*       marks;            /* outputs: the time slot's second pass */
};

/*
** The sensitivities of one position added into its cell's records (one
** per output): base, up and down valuations per factor slot, the time
** slot, the cross gammas. The vector is back at its base values
** afterwards. 0, the pricer's failure, 0x803FC002 (matrix growth).
*/
QovStatus computePositionSens(const SensRequest* r, const SensPricer* p, const SensPosition* x, SensRecord* cell);

/*
** The base values of the requested factors, then the evaluation date
** (time flag), to the General: one message of factorCount (+1) doubles.
** 0, or 0x803FC002.
*/
QovStatus sendSensBaseRFToGeneral(const SensRequest* r, const double* baseRf, double evalDate, QOVPool* pool);

/*
** Every header's record to the General (the output index at byte 4 and
** the cell at byte 12 of each header, stride bytes apart): deltas, gammas
** and with cross gammas the entry count, keys and values in pieces, a
** check that the General goes on first and every 1000 headers. The
** General's status when it stops; 0x803FC003 for a matrix of an unknown
** key form.
*/
QovStatus sendSensToGeneral(const SensVals* v, bool crossGammas, const void* headers, int32_t count, int32_t stride);

/*
** Receives count elements of type from source in pieces of at most 8096,
** the buffer moving on by a piece unless samePlace (low byte) is set. The
** count left: 0, or what a failed piece left unreceived.
*/
int64_t smRcvInBlocks(void* buffer, int64_t count, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm,
                      QovGridRecvStatus* status, int32_t samePlace);

/* ============================================ The query run's sensitivities */

struct QueryCubes;
struct ThreadCtx;

/*
** A sensitivity query on the Captain: what the query path gives (the
** request, the step sizes, the evaluation date, the outputs' cash rule)
** and what the run makes (the bumps, the stores of the threads, the
** missing counts per cell). Kept in the query cubes' view for the run.
*/
struct SensRun {
    SensRequest    request;
    double         relative;     /* the step: a share of the factor's value */
    double         minimum;      /* its lower bound */
    int32_t        evalDateFlag; /* the evaluation date differs from the run date */
    double         evalDate;
    const uint8_t* outputKinds;  /* per requested output its kind byte, or null */
    int32_t        cashIndex;    /* the accumulated-cash output, negative none */
    /* made by SensRunQuery */
    double*        bumps;        /* c */
    int32_t        shared;       /* cells dealt to the threads, every thread walks every position */
    int32_t        shape;        /* the query's class shape: 0 one cell, 1 fixed levels, 2 grouping */
    int32_t        cells;
    int32_t        threads;
    SensVals**     vals;         /* per thread; after the run only the first holds the sums */
    int32_t**      missing;      /* per thread: per cell the kind-3 outputs without a base value */
};

/*
** Sensitivities of every position of q's cubes that the query classified
** (each addend's sub-portfolio level its cell; cells of them) on the
** pricing threads (task kind 17), summed into run->vals[0]; shapes 0 and 1
** count the positions into cell 0. The run comes from q->sens. 0,
** 0x803FC002, 0x803FC009 (a request that does not fit the node), or the
** first failing task's status.
*/
QovStatus SensRunQuery(QueryCubes* q, QOVPool* pool, int32_t cells, int32_t shape);

/* The pricing threads' sensitivity task (task kind 17) on the query's current cube. */
QovStatus SensQuery(ThreadCtx* t);

/*
** The evaluation date of a sensitivity query and its flag, from the method
** and metadata loader inst: its evaluation date, or its run date when it
** has none (missing or 0); when that is the run date and the project's
** sensitivity specification has a date above 0, that date, which becomes
** the loader's evaluation date. The flag marks a date other than the run
** date. Without a loader, stateDate and no flag.
*/
void SensRunEvalDate(void** inst, double stateDate, SensRun* run);

/* The run's stores freed (the rest is in the query pool). */
void FreeSensRun(SensRun* run);
