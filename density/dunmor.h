/*
** The density estimation extension dunmor: the records that cross between
** the grid's statistics contexts and the extension (tasks, parameters,
** results), the instance with its four-slot operation table, and the
** estimators behind the task types: histograms with their axis scale,
** kernel density curves smoothed in the frequency domain, and normal
** density curves.
*/
#pragma once

#include <cstdint>

#include "qov/extension.h"
#include "qov/kernel.h"

struct QoveavlExt;
struct QoveavlTree;

extern "C" {

/* Task types of PerformTask. */
inline constexpr uint32_t DENS_TASK_HISTOGRAM = 0;
inline constexpr uint32_t DENS_TASK_KERNEL = 1;
inline constexpr uint32_t DENS_TASK_HISTOGRAM_KERNEL = 2;
inline constexpr uint32_t DENS_TASK_HISTPARMS = 3;
inline constexpr uint32_t DENS_TASK_NORMAL = 4;

/* Keys of ValueGet. */
inline constexpr int32_t DENS_VALUE_CALLER_DATA = 0;
inline constexpr int32_t DENS_VALUE_HISTOGRAM = 1;
inline constexpr int32_t DENS_VALUE_DENSITY = 2;

/* Slots of the instance's operation table. */
inline constexpr int32_t DENS_SLOT_DESTROY = 0;
inline constexpr int32_t DENS_SLOT_PERFORM = 1;
inline constexpr int32_t DENS_SLOT_VALUE_GET = 2;
inline constexpr int32_t DENS_SLOT_RESET = 3;

/*
** The data callback: (caller data, values out, weights out, count in/out).
** A pass starts with a count of 0 and both pointers null; a count of 0 or
** less, or null values, ends it. Weights are null or one per value.
*/
typedef void (*DensDataCallback)(void* callerData, double** values, double** weights, int64_t* count);

struct HistParms {
    double lower;         /* smallest value to cover; missing: scan the data */
    double upper;         /* largest value to cover; missing: scan the data */
    double binWidth;      /* used when positive and no tick count is given */
    int64_t valueCount;   /* 0 or less: scan the data */
    int32_t tickCount;    /* when positive, the axis gets this many ticks */
    int32_t scaleMode;    /* 0 percent, 1 counts, 2 fractions; others count as 0 */
    int32_t rightClosed;  /* nonzero: bins are (a, b] */
    int32_t originMode;   /* 1 first bin at the axis start, 2 one width below, else half a width */
    uint8_t cumulative;   /* nonzero: running sums */
};

struct DensParms {
    int32_t kernelKind;   /* 0 normal, 1 triangular, 2 quadratic; above 2 as 0 */
    int32_t scaleMode;    /* trimmed mode: 0 percent, 1 as fitted, other fractions */
    int32_t pctlDef;      /* 1..5 for the bandwidth rule's quartiles; others as 5 */
    double bandwidth;     /* factor c of the bandwidth rule; missing: the kernel's default */
    double lowerBound;    /* lower plot bound; missing: none */
    double upperBound;    /* upper plot bound; missing: none */
    double weightMult;    /* multiplies the trimmed curve; missing or not positive: 1 */
    int32_t points;       /* 0 means 512 */
    uint8_t reflect;      /* nonzero: the values are reflected about zero before fitting */
    uint8_t trim;         /* nonzero: trimmed and scaled output */
    double mean;          /* normal density only */
    double stdDev;        /* normal density only */
};

struct DensityTask {
    uint32_t type;             /* DENS_TASK_* */
    HistParms* hist;           /* or null */
    DensParms* dens;           /* or null */
    DensDataCallback data;     /* or null */
};

struct HistResult {
    double axisStart;
    double binWidth;
    int32_t bins;
    double* values;            /* bins doubles, from the record's pool */
    double originOffset;       /* 0, 0.5 or 1 (in widths) */
    double origin;             /* lower edge of the first bin */
    double upperEdge;          /* upper edge of the last bin */
    int32_t rightClosed;       /* 0 or 1 */
    QOVPool* pool;             /* the record's own pool */
};

struct DensTree;

struct DensResult {
    int32_t points;            /* n */
    double* x;                 /* n doubles */
    double* y;                 /* n doubles (one block of 2n with x) */
    double iqr;                /* kernel density only */
    double ise;                /* kernel density only: approximate mean integrated squared error */
    double maximum;
    double minimum;
    int64_t distinct;
    double totalWeight;        /* N */
    double range;
    double mean;               /* weighted mean */
    QOVPool* pool;             /* the record's own pool */
    DensTree* tree;            /* distinct values while they are gathered; null afterwards */
};

struct DensityWork {
    QOVPool* pool;             /* the instance pool */
    int32_t threadCount;       /* kept only */
    void* callerData;          /* from the creation block */
    QoveavlExt* avl;           /* the AVL-tree extension, loaded at creation */
    HistParms hist;            /* the latest histogram task's parameters, normalised */
    HistResult* histResult;    /* or null */
    DensParms dens;            /* the latest density task's parameters, normalised */
    DensResult* densResult;    /* or null */
    QOVHandle* host;           /* pools and extensions */
};

struct DensityInstance;

struct DensityOps {
    QovStatus (*destroy)(DensityInstance** inst);                                             /* 0 */
    QovStatus (*perform)(DensityInstance* inst, DensityTask* task);                            /* 8 */
    QovStatus (*valueGet)(DensityInstance* inst, int32_t key, void* buffer, int64_t* size);     /* 16 */
    QovStatus (*reset)(DensityInstance* inst);                                                 /* 24 */
};
static_assert(sizeof(DensityOps) == 32);

struct DensityInstance {
    DensityWork* work;
    const DensityOps* ops;
};

/* The creation block of CreateInstance. */
struct DensityCreate {
    int32_t threadCount;
    void* callerData;
};

/* The density extension record: the common record, then its entries. */
struct DunmorRecord {
    ExtensionRec base;
    DensityInstance* (*CreateInstance)(ExtensionRec* rec, const DensityCreate* create); /* 80 */
    QOVHandle* host;                                                                   /* 88: pools of its instances */
};

/* The estimators (arguments as PerformTask passes them). */
QovStatus SetHistParms(DensityWork* w, DensityTask* task);
QovStatus Histogram(DensityWork* w, DensityTask* task);
QovStatus Density(DensityWork* w, DensityTask* task);
QovStatus NormalDensity(DensityWork* w, DensityTask* task);

/* Frequency-domain smoothing. */
int32_t zkerset(const double* values, const double* weights1, const double* weights2, int64_t count,
                double* grid, double* transform, double lo, double hi, int64_t G);
int32_t zkerfit(int32_t kernel, int32_t keepNegatives, double* transform, double* density, int64_t G, double h,
                double lo, double hi);
int32_t zkermod(int32_t kernel, const double* grid, double* density, int64_t points, double h, double dataMin,
                double dataMax, double lower, double upper);
double zvsum(const double* v, int64_t count);

}  // extern "C"

/* The complex transform in place: sign >= 0 forward with 1/n, else inverse; output in bit-reversed order. */
void fastg(double* re, double* im, int64_t n, int32_t sign);
/* Bit-reversal reordering of n complex values (n a power of two). */
void densBitReverse(double* re, double* im, int64_t n);

/* The axis scale: the argument record of ScaleIt. */
struct ScaleRec {
    int32_t niceIndex;    /* out: 0..4 */
    int32_t kind;         /* not read */
    int32_t mode;         /* 'L', 'U', 'E' or other */
    int32_t intervals;    /* |n| is used */
    double low;           /* in and out */
    double high;          /* in and out */
    double step;          /* out */
};
/* n on success, -1 on failure. */
int32_t ScaleIt(ScaleRec* s);

/* Instance operations (reached through the factory's record in a real run). */
DensityInstance* DensCreateInstance(QOVHandle* h, const DensityCreate* create);
