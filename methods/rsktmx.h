/*
** The records of the transition-matrix functions (rsktmxfnc): an
** executor's binding per matrix with its per-horizon caches, the context
** of a call site per execution slot, the model area of MODEL matrices, and
** the operations the symbol linking and the instrument start call.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmpexecutor.h"
#include "qovrskinst.h"
#include "qovrskrec.h"

extern "C" {

/* Matrix types of a TmxSet. */
inline constexpr int32_t TMX_PROB = 1;       /* probabilities stored per horizon */
inline constexpr int32_t TMX_THRESH = 2;     /* thresholds stored per horizon */
inline constexpr int32_t TMX_DYNAMIC = 3;    /* filled by the running method */
inline constexpr int32_t TMX_INITIAL = 4;    /* one-period probability matrix */
inline constexpr int32_t TMX_GENERATOR = 5;  /* generator matrix */
inline constexpr int32_t TMX_MODEL = 6;      /* model methods per transition */

/* Type codes of a call (its type argument). */
inline constexpr int32_t TMX_ASK_PROB = 1;
inline constexpr int32_t TMX_ASK_THRESH = 2;
inline constexpr int32_t TMX_ASK_NONNORM = 7;

/* The per-slot matrices of one horizon of a matrix, per executor. */
struct TmxHorizonCache {
    TmxHorizon*      horizon;
    double**         probabilities;  /* per slot: n x n, or null */
    double**         thresholds;     /* per slot: n x n, or null */
    uint8_t**        state;          /* per slot: 0x80 probabilities made, 0x40 thresholds made */
    TmxHorizonCache* next;
};

/* The executor's entry for one TmxSet, at the set's index; its symbol first. */
struct TmxBinding {
    DvxSymbol*       symbol;         /* the matrix symbol (DYNAMIC: an array of 2 n x n) */
    TmxSet*          set;
    DvxFunction*     cdf;            /* compiled distribution function, or null */
    DvxFunction*     invcdf;         /* and its inverse, or null */
    int32_t          resolved;       /* 1 once the two names were looked up */
    double**         logs;           /* per slot: the logarithm of the one-period matrix, or null */
    TmxHorizonCache* caches;         /* one per horizon of the matrix */
    TmxHorizonCache* lastCache;      /* tail of caches */
};

/* The model area of one call site and slot (MODEL matrices). */
struct TmxModelArea {
    int32_t  error;                  /* 1: the call site fails on this slot */
    double*  result;                 /* value address of _model_.result on the slot */
    double*  isProb;                 /* of _model_.is_prob, or null */
    double*  override;               /* of _model_.override, or null */
    uint8_t* flags;                  /* two bytes per element: [0] 1 for a fixed probability */
    double*  results;                /* raw model results */
    double*  probabilities;          /* normalized rows */
    double*  thresholds;             /* threshold rows */
    int32_t  capacity;               /* elements of the four vectors */
    double*  work;                   /* n doubles */
    int32_t* index;                  /* n positions of fixed elements */
    int32_t  workCapacity;           /* entries of work and index */
};

/* The context of one call site on one execution slot (a block of one per slot). */
struct TmxCtx {
    DvxSymbol*        simTime;       /* SimulationTime */
    DvxSymbol*        stateNumber;   /* StateNumber */
    const int32_t*    simInterval;   /* portable interval record of the simulation, or null */
    const int32_t*    simHorizons;   /* its horizon numbers, or null */
    int32_t           horizonCount;
    int32_t           type;          /* literal type argument: 0 read at run time, 1, 2, 7 */
    int32_t           literalMissing;/* row and column arguments that are the literal missing value */
    TmxModelArea*     model;         /* this slot's model area */
    double            cachedLength;  /* horizon length of cachedCache */
    TmxHorizonCache*  cachedCache;   /* the last horizon found, or null */
    int32_t           dynStamp;      /* state number of the last dynamic build, 0 before */
    double*           dynProb;       /* n x n, or null */
    double*           dynThresh;     /* n x n, or null */
    TmxSet*           lastMatrix;    /* of the previous call */
    TmxSet*           refMatrix;     /* resolved through refVar, or null */
    const void*       refVar;        /* the reference variable refMatrix was resolved for */
    int32_t           explicitHorizon; /* 1 during a GET_RATING request for a given horizon */
    int32_t           errors;        /* counted messages */
    int32_t           truncations;   /* result-vector warnings */
    int32_t           setWarnings;   /* SET_TRANSITION corrections */
    void*             instType;      /* remembered instrument type, or null */
    void*             cptyType;      /* remembered counterparty type, or null */
    ModelAssignment** modelMethods;  /* n x n, or null */
    int32_t           modelCapacity; /* pointers of modelMethods */
    double*           buffer;        /* result buffer */
    int32_t           bufferCapacity;/* doubles of buffer */
    int32_t           slotCount;     /* records of the block (first record) */
    int32_t           dynThreshStamp;/* state number of the last dynamic threshold build */
    int32_t           dynFailed;     /* 1: the last probability build failed */
    int32_t           dynThreshFailed; /* 1: the last threshold build failed */
    uint8_t           reserved[12];  /* up to the link word of the executor's list (slot 83) */
    TmxCtx*           next;          /* first record only: the executor's next block */
};
static_assert(offsetof(TmxCtx, next) == 208);

/*
** The label of horizon length h for matrix t into out (33 characters):
** "%i_NAME" when h is within 0.001 of an integer, else "%.4f_NAME" for
** INITIAL and GENERATOR matrices and "%.2f_NAME" for the others, NAME the
** matrix interval's name ("YEAR" without one); its length, or 0 (out
** empty) for a label over 32 characters.
*/
int32_t qovrsktmxHorizonLabel(const TmxSet* t, double h, wchar_t* out);
/* Slot 32: horizon entries of INITIAL and GENERATOR matrices and the executor's horizon caches. */
QovStatus qovrsktmx_insertTmxHorizons(void** inst, CmpExecutor* x, const int32_t* simInterval, const void* desc,
                                      const int32_t* horizons, int32_t count);
/* Validation of an n x n probability matrix (clipped in place): 0, 1 missing, 2 out of range, 3 row sum. */
int32_t qovrsktmx_validateProbMat(CmpExecutor* x, DvxExec* e, double* m, int32_t n);
/* Validation of an n x n threshold matrix: 0, 1 missing, 2 a row increases. */
int32_t qovrsktmx_validateThreshMat(CmpExecutor* x, DvxExec* e, const double* m, int32_t n);
/* Clears the reference caches of a slot in every transition-matrix context of the executor. */
void rsktmxClearRefCaches(CmpExecutor* x, int32_t slot);

}  // extern "C"
