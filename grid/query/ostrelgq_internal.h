/*
** What the files of the General's query service (module ostrelgq) share
** among themselves and nobody else: the small readers and writers of the
** client channel and the broadcast, the pool and journal helpers, the
** option and request records of the query loop, the stops in step and the
** row layout of the by-state execution. Not for includers outside the module.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/query/ostrelgq.h"

namespace ostrelgq_internal {

constexpr int32_t kMaxClassVars = 65536;    /* bound on a client's class-variable count */
constexpr int32_t kMaxOptionList = 1 << 24; /* bound on a client's list lengths */
constexpr double kDefaultAlpha = 0.05;

inline NodeState* nodeOf(const GenStepContext* ctx) { return ctx->gen->node; }

inline GridFunctionSlots* tbl() { return ostrelTable(); }
inline int32_t generalRank() { return tbl()->generalRank; }

inline double missingValue() {
    const uint64_t bits = OSTREL_MISSING_BITS;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

inline int32_t rdInt(const uint8_t* p, int32_t off) {
    int32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
inline void wrInt(uint8_t* p, int32_t off, int32_t v) { memcpy(p + off, &v, 4); }
inline double rdDouble(const uint8_t* p, int32_t off) {
    double v;
    memcpy(&v, p + off, 8);
    return v;
}
inline void wrDouble(uint8_t* p, int32_t off, double v) { memcpy(p + off, &v, 8); }

/* The effective VaR level: ALPHA, 0.05 when missing or outside [0, 1]. */
inline double effectiveAlpha(double a) { return a == a && a >= 0.0 && a <= 1.0 ? a : kDefaultAlpha; }

/* An output variable's flag word and its kind. */
inline uint32_t varFlags(const NameInfo& v) { return static_cast<uint32_t>(v.attr[3]); }
inline int32_t varKind(const NameInfo& v) { return static_cast<int32_t>(varFlags(v) & 0xFFu); }

/* Pool, journal, client and broadcast helpers (ostrelgq.cpp). */
void* poolAlloc(QOVPool* pool, uint64_t bytes);
void* poolAllocRaw(QOVPool* pool, uint64_t bytes);
void poolFree(QOVPool* pool, void* p);
void journalStatus(NodeState* ns, int32_t level, int32_t msg);
void journalNoMem(NodeState* ns, int64_t bytes, int32_t level);
void journalRefused(NodeState* ns, const QOVChar* what);
QovStatus readInt(GenStepContext* ctx, int32_t* v);
QovStatus readDouble(GenStepContext* ctx, double* v);
QovStatus readChars(GenStepContext* ctx, void* buf, int64_t n);
QovStatus bcastInt(int32_t* v);
QovStatus bcastBytes(void* p, int64_t n, QovGridHandle type);
QovStatus writeInt(GenStepContext* ctx, int32_t v);

/* What handling one tag gave: a status and the flags it sets. */
struct OptResult {
    QovStatus st;   /* 0, GQ_S_NOMEM (returned at once) or a failure (summed) */
    int32_t failed; /* this node failed the option */
};

/* Option -1, also run outside the query loop (ostrelgq_options.cpp). */
OptResult optAddScenarios(GenStepContext* ctx, int32_t* force);

/* One request as read from the client; its arrays come from the General's pool. */
struct Request {
    OSTREL_CROSINFO rec;    /* the query record */
    OSTREL_DENSINFO dens;   /* the density record (kind 2) */
    int32_t n;              /* class variables */
    int32_t* flags;         /* n set flags */
    double* numbers;        /* n numbers */
    char** texts;           /* n texts or null */
    const QOVChar* refused; /* what makes it wrong for this run, or null */
};

/* The request, its reuse test, the query state, the dispatch and the stops in step (ostrelgq_request.cpp). */
void freeKeyArrays(QOVPool* pool, int32_t n, int32_t** flags, double** numbers, char*** texts);
void freeRequest(NodeState* ns, Request* r);
QovStatus readRequest(GenStepContext* ctx, Request* r);
const QOVChar* refusedRequest(const GenStepContext* ctx, const Request* r);
bool baseCellSensitivities(const GenStepContext* ctx, const Request* r);
bool lacksMarkToMarket(const GenStepContext* ctx, int32_t kind);
bool sameKeys(const QueryState* qs, const Request* r);
bool sameOrdering(const OSTREL_CROSINFO* a, const OSTREL_CROSINFO* b);
void storeRequest(GenStepContext* ctx, Request* r);
QovStatus createQueryState(GenStepContext* ctx);
void freeQueryState(GenStepContext* ctx);
void destroyQueryPool(GenStepContext* ctx);
/* The query pool destroyed with the query state's trees; the state's links into it forgotten (ostrelgq_memory.cpp). */
void releaseQueryPool(GenStepContext* ctx);
void timingLine(GenStepContext* ctx, const char* phase, uint64_t since);
QovStatus dispatch(GenStepContext* ctx);
QovStatus stopInStep(GenStepContext* ctx);
QovStatus stopAfterQuery(GenStepContext* ctx, QovStatus st, bool inRelay);
QovStatus stopAfterRelay(GenStepContext* ctx, QovStatus relay);
QovStatus benchmarkStep(GenStepContext* ctx, QueryState* qs, int32_t sets);
void settleBenchmarkStep(GenStepContext* ctx);

/* V: the state values of a full row (the active Captains' states), and the per-cube row layout (ostrelgq_bystate.cpp). */
int32_t rowCapacity(const GenStepContext* ctx);
bool perCubeLayout(const GenStepContext* ctx);
int32_t cubeRowStates(const GenStepContext* ctx, int32_t cube);
QovStatus makeCubeRowTable(GenStepContext* ctx);

}  // namespace ostrelgq_internal
