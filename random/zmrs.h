/*
** The random-variate sampler: a random stream followed by two tables of
** twenty distributions, one drawing a single variate and one filling the
** stream's buffer. Every uniform comes from the stream's conversion; set-up
** values are cached in the stream, so drawing allocates nothing.
*/
#pragma once

#include <cstdint>

#include "zrand.h"

struct ZmrsSampler;

/* A table of the twenty distributions, slots 1 to 20 in the order of the
** distribution names, every entry returning R. */
template <typename R>
struct ZmrsTable {
    R (*BERNOULLI)(ZmrsSampler* m, double p);
    R (*BETA)(ZmrsSampler* m, double a, double b);
    R (*BINOMIAL)(ZmrsSampler* m, int64_t n, double p);
    R (*CAUCHY)(ZmrsSampler* m);
    R (*CHISQUARE)(ZmrsSampler* m, double df);
    R (*ERLANG)(ZmrsSampler* m, int32_t k);
    R (*EXPONENTIAL)(ZmrsSampler* m);
    R (*F)(ZmrsSampler* m, double d1, double d2);
    R (*GAMMA)(ZmrsSampler* m, double shape);
    R (*GEOMETRIC)(ZmrsSampler* m, double p);
    R (*HYPERGEOMETRIC)(ZmrsSampler* m, int64_t N, int64_t K, int64_t n);
    R (*LOGNORMAL)(ZmrsSampler* m);
    R (*NEGBINOMIAL)(ZmrsSampler* m, double p, double r);
    R (*NORMAL)(ZmrsSampler* m);
    R (*POISSON)(ZmrsSampler* m, double mean);
    R (*TABLE)(ZmrsSampler* m, int64_t n, const double* probabilities);
    R (*T)(ZmrsSampler* m, double df);
    R (*TRIANGLE)(ZmrsSampler* m, double c);
    R (*UNIFORM)(ZmrsSampler* m);
    R (*WEIBULL)(ZmrsSampler* m, double shape, double scale);
};

/* Single draws. */
using ZmrsOneTable = ZmrsTable<double>;

/* Buffer fills: buffer_count variates into buffer; 0, or 1 (nothing drawn)
** when buffer is null or buffer_count is below 1. */
using ZmrsFillTable = ZmrsTable<int32_t>;
static_assert(sizeof(ZmrsOneTable) == 20 * 8 && sizeof(ZmrsFillTable) == 20 * 8);

/* The sampler: a full stream, then the two tables. Allocated zero-filled. */
struct ZmrsSampler {
    ZrandStream  stream;   /* the stream every uniform comes from */
    ZmrsOneTable one;      /* GetOneVariate<DIST> */
    ZmrsFillTable fill;    /* FillTheBuffer<DIST> */
};

/* Set up: embedded descriptor and state, zrand_init, both tables; 0 when
** the stream is ready, 1 otherwise (also for a null sampler). */
int32_t zmrsrnd(ZmrsSampler* m);
/* Does nothing; 0. */
int32_t zmrsetp(void);
/* New seed (also as seed_request) and rewind; the rewind's status. */
QovStatus zmrsReset32(uint64_t seed, ZmrsSampler* m);
/* Copies requests, seed, stream number and the generator state (the first
** 2504 bytes of the state area) from src to dst; same generator in both. */
void zmrsCloneState32(const ZmrsSampler* src, ZmrsSampler* dst);

/* log(1 + x), accurate near 0; log(e^a + e^b) without overflow. */
double zln1px(double x);
double zlnSumOfExp(double a, double b);

/* The standard missing value (bit pattern 0xFFFFFE0000000000). */
double zmrsMissing(void);
/* 1 when v has the bit pattern of the standard missing value. */
int32_t zmrsIsMissing(double v);

/* Single draws (also reachable through the table). */
double GetOneVariateBERNOULLI(ZmrsSampler* m, double p);
double GetOneVariateBETA(ZmrsSampler* m, double a, double b);
double GetOneVariateBINOMIAL(ZmrsSampler* m, int64_t n, double p);
double GetOneVariateCAUCHY(ZmrsSampler* m);
double GetOneVariateCHISQUARE(ZmrsSampler* m, double df);
double GetOneVariateERLANG(ZmrsSampler* m, int32_t k);
double GetOneVariateEXPONENTIAL(ZmrsSampler* m);
double GetOneVariateF(ZmrsSampler* m, double d1, double d2);
double GetOneVariateGAMMA(ZmrsSampler* m, double shape);
double GetOneVariateGEOMETRIC(ZmrsSampler* m, double p);
double GetOneVariateHYPERGEOMETRIC(ZmrsSampler* m, int64_t N, int64_t K, int64_t n);
double GetOneVariateLOGNORMAL(ZmrsSampler* m);
double GetOneVariateNEGBINOMIAL(ZmrsSampler* m, double p, double r);
double GetOneVariateNORMAL(ZmrsSampler* m);
double GetOneVariatePOISSON(ZmrsSampler* m, double mean);
double GetOneVariateTABLE(ZmrsSampler* m, int64_t n, const double* probabilities);
double GetOneVariateT(ZmrsSampler* m, double df);
double GetOneVariateTRIANGLE(ZmrsSampler* m, double c);
double GetOneVariateUNIFORM(ZmrsSampler* m);
double GetOneVariateWEIBULL(ZmrsSampler* m, double shape, double scale);

int32_t FillTheBufferNORMAL(ZmrsSampler* m);
int32_t FillTheBufferUNIFORM(ZmrsSampler* m);
