/*
** Post-processing of statistics rows (module ostrelgq): the per-set step
** before a statistics answer, the classification values of a set and the
** merge of instrument summary values. The statistics answer and the
** Captains' merges of by-position results call it.
*/
#include "grid/query/ostrelgqpost.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "grid/control/ostrelrows.h"
#include "grid/distribution/qovbench.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"
#include "grid/query/qovrskcru.h"

namespace {

constexpr double kHalfLargest = 8.988465674311578e307;  /* bit pattern 0x7FDFFFFFFFFFFFFE */
constexpr double kLargest = 1.7976931348623157e308;     /* bit pattern 0x7FEFFFFFFFFFFFFF */

double getDouble(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void putDouble(uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

int32_t GqComputedRowsPerSet(const NodeState* ns, int32_t kind) {
    return kind == QK_STATISTICS && ns != nullptr && ns->logicalCubes > 1 ? ns->logicalCubes : 1;
}

void SetCCValsForPostProcessing(const GqClassVar* vars, int32_t classCount, const uint8_t* keyValues,
                                const CCVarLevels* lk, const int32_t* levelKeys, uint8_t* buf) {
    const uint8_t* packed = keyValues;
    for (int32_t i = 0; i < classCount; ++i) {
        const GqClassVar& v = vars[i];
        const int32_t width = v.numeric ? 8 : v.width;
        const int32_t length = v.numeric ? 8 : v.length;
        const uint8_t* value = nullptr;
        if (levelKeys[i] >= 0) {
            if (lk != nullptr) {
                value = qovrskccInt2Key(lk, i, levelKeys[i]);
            } else if (packed != nullptr) {
                value = packed;
                packed += width;
            }
        }
        if (value != nullptr) {
            std::memcpy(buf, value, static_cast<size_t>(length));
        } else if (v.numeric) {
            std::memcpy(buf, &GQ_MISSING_UNDERSCORE_BITS, 8);
        } else if (width > 0) {
            std::memset(buf, ' ', static_cast<size_t>(width));
            buf[0] = '+';
        }
        buf += width;
    }
}

namespace {

/*
** The class variables of the node as the compute program binds them
** (kind 1 numeric of length 8, else character of its length), made once
** into the column table from the query's descriptions and the names of
** the client's list (or of the position variables that carry them); the
** classification buffer and the program are then made again.
*/
QovStatus describeComputeClasses(GenStepContext* ctx, ComputedColumns* t) {
    NodeState* ns = ctx->gen->node;
    if (t->classVars != nullptr || ctx->classCount <= 0) return QOV_OK;
    const int32_t n = ctx->classCount;
    auto* d = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    if (d == nullptr) return GQ_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo* src = nullptr;
        if (ns->nameInfo != nullptr && i < ns->nameInfoCount) {
            src = &ns->nameInfo[i];
        } else {
            constexpr uint32_t kClassVarFlag = 0x20000000u;
            for (int32_t k = 0; k < ns->posVarCount && ns->posVars != nullptr && src == nullptr; ++k)
                if ((static_cast<uint32_t>(ns->posVars[k].attr[3]) & kClassVarFlag) != 0 && ns->posVars[k].attr[2] == i)
                    src = &ns->posVars[k];
        }
        if (src != nullptr) std::memcpy(d[i].name, src->name, sizeof d[i].name);
        d[i].kind = ctx->classVars[i].numeric != 0 ? 1 : 0;
        d[i].attr[0] = ctx->classVars[i].numeric != 0 ? 8 : ctx->classVars[i].length;
    }
    t->classVars = d;
    t->classCount = n;
    /* a program or buffer made before (columns added ahead of the first query) knows no class variable */
    ostrelFree(ns, t->classBuffer);
    t->classBuffer = nullptr;
    t->regen = 1;
    return QOV_OK;
}

}  // namespace

QovStatus GqBenchmarkValues(GenStepContext* ctx, QueryState* qs, int64_t S, int64_t setRows) {
    NodeState* ns = ctx->gen->node;
    BenchmarkRoot* root = ns->benchRoot;
    const int32_t L = getBenchmarkRowLength(root);
    if (S <= 0 || L <= 0 || root == nullptr) return QOV_OK;
    const int32_t N = ctx->classCount;
    /* the tables' key variables: the class variables, then keys the query's rows do not carry (never crossed) */
    const int32_t K = root->classCount > N ? root->classCount : N;
    QOVPool* pool = ctx->queryPool;
    if (pool == nullptr) return GQ_S_NOMEM;
    if (qs->benchmarkValues == nullptr) {
        qs->benchmarkValues =
            static_cast<uint8_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(S * L), QOV_ALLOC_ZERO));
        if (qs->benchmarkValues == nullptr) return GQ_S_NOMEM;
        qs->benchmarkBytes = L;
    }
    ComputedColumns* t = computedColumnsOf(ns);
    if (t == nullptr || describeComputeClasses(ctx, t) != QOV_OK) return GQ_S_NOMEM;
    /* the buffer is only memory: without it the answer fails as out of memory, in step with the Captains */
    if (CreateClBuffer(ns) != QOV_OK) return GQ_S_NOMEM;
    auto* codes = static_cast<int32_t*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(K > 0 ? K : 1) * 4, 0));
    if (codes == nullptr) return GQ_S_NOMEM;
    for (int32_t c = N; c < K; ++c) codes[c] = BENCH_NOT_CROSSED;
    for (int64_t set = 0; set < S; ++set) {
        /* the set's level keys are those of its first row; without level keys the set crosses nothing */
        for (int32_t c = 0; c < N; ++c) codes[c] = qs->levels != nullptr ? qs->levels[set * setRows * N + c] : BENCH_NOT_CROSSED;
        const uint8_t* keys = qs->keyValues != nullptr && qs->keyBytes > 0 ? qs->keyValues + set * qs->keyBytes : nullptr;
        if (N > 0) SetCCValsForPostProcessing(ctx->classVars, N, keys, nullptr, codes, t->classBuffer);
        /* without this query's rows (its step failed) every set shows the tables' defaults, never an earlier query's rows */
        const uint8_t* row = qs->benchmarkRowsIn != 0 ? findBenchmarkDataGen(root, codes, t->classBuffer, 1) : root->joint.defaultRow;
        if (row != nullptr) std::memcpy(qs->benchmarkValues + set * qs->benchmarkBytes, row, static_cast<size_t>(qs->benchmarkBytes));
    }
    pool->free(pool, codes);
    return QOV_OK;
}

double GqComputedSortValue(NodeState* ns, uint8_t* area, int32_t col, int32_t element) {
    double v = std::numeric_limits<double>::quiet_NaN();
    const ComputedColumns* t = ns != nullptr ? ns->computed : nullptr;
    if (t == nullptr || col < 0 || col >= t->count || t->desc[col].kind != 1) return v;
    if (const uint8_t* at = GetComputedVarAddr(ns, area, col, element)) std::memcpy(&v, at, 8);
    return v;
}

double GqInstSortValue(const GenStepContext* ctx, const double* sums, int32_t col, int32_t cube) {
    const int32_t k = ctx != nullptr ? ctx->qryInstCount : 0;
    const int32_t blocks = k > 0 ? ctx->qryInstWidth / k : 0;
    if (sums == nullptr || ctx->instSelPos == nullptr || col < 0 || col >= ctx->instSelCount || cube < 0 || cube >= blocks)
        return std::numeric_limits<double>::quiet_NaN();
    for (int32_t j = 0; j < k; ++j)
        if (ctx->instSelPos[j] == col) return sums[static_cast<int64_t>(cube) * k + j];
    return std::numeric_limits<double>::quiet_NaN();
}

int32_t GqComputedSortText(NodeState* ns, uint8_t* area, int32_t col, int32_t element, uint8_t* text) {
    const ComputedColumns* t = ns != nullptr ? ns->computed : nullptr;
    if (t == nullptr || col < 0 || col >= t->count) return -1;
    const int32_t L = GetComputedVarLength(ns, col);
    if (L <= 0) return 0;
    if (text == nullptr) return L;
    const uint8_t* at = GetComputedVarAddr(ns, area, col, element);
    if (at != nullptr) std::memcpy(text, at, static_cast<size_t>(L));
    else std::memset(text, ' ', static_cast<size_t>(L));
    text[L] = 0;
    return L;
}

int32_t GqComputedTextRoom(NodeState* ns) {
    const ComputedColumns* t = ns != nullptr ? ns->computed : nullptr;
    int32_t room = 0;
    for (int32_t i = 0; t != nullptr && i < t->count; ++i) {
        const int32_t L = GetComputedVarLength(ns, i);
        if (L + 1 > room) room = L + 1;
    }
    return room > 1 ? room : 0;
}

double GqBenchmarkSortValue(const NodeState* ns, uint8_t* row, int32_t var) {
    double v = std::numeric_limits<double>::quiet_NaN();
    const BenchmarkRoot* root = ns->benchRoot;
    if (root == nullptr || row == nullptr || var < 0) return v;
    int32_t k = 0;
    for (int32_t e = 0; e < root->joint.varCount; ++e) {
        const NameInfo& x = root->joint.vars[e];
        if (x.attr[3] == BENCH_ROLE_KEY) continue;
        if (k++ != var) continue;
        if (x.kind == 0) return v;
        if (const uint8_t* at = getBenchmarkVarAddr(root, row, var)) std::memcpy(&v, at, 8);
        return v;
    }
    return v;
}

QovStatus ProcessOtherVarsForStatQuery(GenStepContext* ctx, QueryState* qs, QOVJournal* journal, const CCVarLevels* lk) {
    NodeState* ns = ctx->gen->node;
    const int32_t runType = ns->options.runType;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || runType == OSTREL_TASK_STRESS ||
                            runType == OSTREL_TASK_DISTRIBUTE || runType == OSTREL_TASK_PORTQUERY;
    /* computed columns apply on the General outside STRESS runs on by-state cubes, on a Captain otherwise */
    const bool here = ns->isGeneral ? runType != OSTREL_TASK_STRESS && !byPosition
                                    : runType == OSTREL_TASK_STRESS || byPosition;
    ComputedColumns* t = nullptr;
    if (here && (ns->cruCount > 0 || ns->computed != nullptr)) {
        t = computedColumnsOf(ns);
        if (t == nullptr) return GQ_S_NOMEM;
    }
    const int32_t units = t != nullptr ? qovrskGetNumCrus(ns) : 0;
    const int32_t program = t != nullptr ? t->count - units : 0;
    /* the roll-up units are evaluated on the Captains of STRESS runs only: elsewhere the query says so once */
    if (ns->isGeneral != 0 && runType != OSTREL_TASK_STRESS && ns->cruSize > 0 && ns->cruCount > 0 &&
        ctx->rollupNoted == 0) {
        ctx->rollupNoted = 1;
        if (ns->taskJnl != nullptr) qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE, kRollupStressOnly, 0);
    }
    /* the benchmark rows of the query's sets came from the Captains' exchange (by state at the answer, by position with the rows) */
    const bool bench = ns->benchmarks != 0 && ns->isGeneral != 0;
    if (!bench && units == 0 && program == 0) return QOV_OK;
    const int32_t kind = qs->query != nullptr ? crosInt(qs->query, CROS_KIND) : QK_STATISTICS;
    const int32_t nOut = GetClientQryNumOutVars(ctx, kind);
    const int32_t B = GqSlices(ctx, kind);
    const int64_t setRows = static_cast<int64_t>(nOut) * B;
    const int64_t S = setRows > 0 && qs->statHeaders != nullptr ? qs->rowCount / setRows : 0;
    if (bench) {
        if (const QovStatus st = GqBenchmarkValues(ctx, qs, S, setRows); st != QOV_OK) return st;
    }
    if (program == 0 && units == 0) return QOV_OK;
    QOVPool* pool = ctx->queryPool;
    if (qs->computedValues != nullptr && pool != nullptr) pool->free(pool, qs->computedValues);
    qs->computedValues = nullptr;
    qs->computedBytes = 0;
    /* a query without sets has no columns to compute */
    if (S == 0) return QOV_OK;
    /* the query as the compute program's row context reads it */
    t->queryKind = kind;
    t->queryClassIndexes = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    t->selection = ctx->stats.selection;
    if (describeComputeClasses(ctx, t) != QOV_OK) return GQ_S_NOMEM;
    if (CreateClBuffer(ns) != QOV_OK) return GQ_S_FAILED;
    /* the query's instrument variables, by name, read each set's sums: a comparison's row its own cube's block */
    const int32_t instWidth = qs->instValues != nullptr ? ctx->qryInstWidth : 0;
    const int32_t instCount = instWidth > 0 ? ctx->qryInstCount : 0;
    if (t->aggrCount != instCount || t->aggrIndexes != ctx->qryInst || t->aggrPlaces != instWidth) {
        t->aggrIndexes = instCount > 0 ? ctx->qryInst : nullptr;
        t->aggrCount = instCount;
        t->aggrPlaces = instWidth;
        qovrskSetNeedToRegenComputedMethods(ns, 1);
    }
    if (program > 0)
        if (const QovStatus st = GenerateComputeProgram(ns); st != QOV_OK) return st;
    const int64_t rowBytes = GetStatsOneAggrSize(ctx->stats.selection);
    const int32_t w = t->rowLength;
    const int32_t cubes = GqComputedRowsPerSet(ns, kind);
    const int64_t setBytes = static_cast<int64_t>(w) * cubes;
    const int32_t N = ctx->classCount;
    if (w <= 0) return QOV_OK;
    if (pool == nullptr) return GQ_S_NOMEM;
    if (setBytes > INT32_MAX) return GQ_S_FAILED;
    auto* out = static_cast<uint8_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(S * setBytes), QOV_ALLOC_ZERO));
    auto* none = N > 0 && qs->levels == nullptr
                     ? static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(N) * 4, 0))
                     : nullptr;
    if (out == nullptr || (N > 0 && qs->levels == nullptr && none == nullptr)) {
        if (out != nullptr) pool->free(pool, out);
        return GQ_S_NOMEM;
    }
    for (int32_t i = 0; none != nullptr && i < N; ++i) none[i] = -1;
    for (int64_t set = 0; set < S; ++set) {
        const uint8_t* keys = qs->keyValues != nullptr && qs->keyBytes > 0 ? qs->keyValues + set * qs->keyBytes : nullptr;
        const int32_t* levels = qs->levels != nullptr ? qs->levels + set * setRows * N : none;
        if (N > 0 && t->classBuffer != nullptr) SetCCValsForPostProcessing(ctx->classVars, N, keys, lk, levels, t->classBuffer);
        const uint8_t* benchRow = qs->benchmarkValues != nullptr ? qs->benchmarkValues + set * qs->benchmarkBytes : nullptr;
        const double* sums = instCount > 0 && set < ctx->setCount ? qs->instValues + set * instWidth : nullptr;
        QovStatus st = QOV_OK;
        for (int32_t c = 0; c < cubes && st == QOV_OK; ++c) {
            t->aggrCube = c;
            uint8_t* row = out + set * setBytes + static_cast<int64_t>(c) * w;
            st = ComputeColumns(ns, journal, static_cast<int32_t>(setRows), benchRow, sums,
                                qs->statHeaders + set * setRows * rowBytes, 0, -1, nullptr, row);
            GqMissingRollupUnits(ns, row);
        }
        t->aggrCube = 0;
        if (st != QOV_OK) {
            pool->free(pool, out);
            if (none != nullptr) pool->free(pool, none);
            return st;
        }
    }
    if (none != nullptr) pool->free(pool, none);
    qs->computedValues = out;
    qs->computedBytes = static_cast<int32_t>(setBytes);
    return QOV_OK;
}

void GqMissingRollupUnits(NodeState* ns, uint8_t* row) {
    const ComputedColumns* t = ns->computed;
    if (t == nullptr || t->rowOffsets == nullptr || row == nullptr) return;
    const int32_t units = std::min({qovrskGetNumCrus(ns), t->count, t->rowOffsetCount});
    for (int32_t i = 0; i < units; ++i) {
        uint8_t* at = row + t->rowOffsets[i];
        if (t->desc[i].kind == 1) std::memcpy(at, &OSTREL_MISSING_BITS, 8);
        else std::memset(at, ' ', static_cast<size_t>(t->desc[i].attr[0]));
    }
}

void MergeSummaryInstStats(uint8_t* header, const double* triples) {
    int32_t cube;
    std::memcpy(&cube, header + HDR_CUBE, sizeof cube);
    const double mn = triples[3 * static_cast<int64_t>(cube)];
    const double mx = triples[3 * static_cast<int64_t>(cube) + 1];
    const double sm = triples[3 * static_cast<int64_t>(cube) + 2];
    if (!std::isnan(mn)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, minValue));
        putDouble(header + offsetof(OSTREL_HEADERROW, minValue), std::isnan(h) ? mn : std::fmin(h, mn));
    }
    if (!std::isnan(mx)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, maxValue));
        putDouble(header + offsetof(OSTREL_HEADERROW, maxValue), std::isnan(h) ? mx : std::fmax(h, mx));
    }
    if (!std::isnan(sm)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, sumSquares));
        if (std::isnan(h))
            putDouble(header + offsetof(OSTREL_HEADERROW, sumSquares), sm);
        else
            putDouble(header + offsetof(OSTREL_HEADERROW, sumSquares), h >= kHalfLargest || sm >= kHalfLargest ? kLargest : h + sm);
    }
}

/* ============================================================ Benchmark rows from a Captain */

/*
** The mirror of a Captain's turn (SendBenchmarks), per set chain: the row
** length (0: nothing from this Captain for it), the row count, and when
** rows follow the serving arrangement and each row with its two tags,
** then the rows into the chain's query table (also none, with count 0).
** Rows that cannot be taken are still read whole, into the first slot or
** the transfer's own block, so that the turn stays in step.
*/
QovStatus ReceiveBenchmarks(NodeState* ns, int32_t from, int32_t broadcast, const int32_t* crossing, bool* first) {
    BenchmarkRoot* root = ns->benchRoot;
    const GridFunctionSlots* t = ostrelTable();
    const int32_t dest = broadcast != 0 ? -1 : ns->ownRank;
    const int32_t sets = root != nullptr ? getNumBenchmarkSets(root) : 0;
    QovStatus st = root != nullptr && root->sets != nullptr ? QOV_OK : 0x803FC009u;
    auto move = [&](void* buf, int64_t count, QovGridHandle type) {
        qovrSendRecvBcast(buf, count, type, from, dest, t->commWorld, ns->ownRank, &st);
    };
    for (int32_t k = 0; k < sets; ++k) {
        int32_t L = 0, count = 0, sequence = 0;
        move(&L, 1, t->typeInt32);
        if (L <= 0) continue;
        move(&count, 1, t->typeInt32);
        if (count < 0 && st == QOV_OK) st = 0x803FC009u;   /* a count the sender cannot have sent: nothing follows */
        uint8_t* rows = nullptr;
        BenchFoundEntry* tags = nullptr;
        if (count > 0) {
            move(&sequence, 1, t->typeInt32);
            const int64_t slot = static_cast<int64_t>(L) + 8;
            if (slot * count <= INT32_MAX) {
                rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(slot * count)));
                tags = static_cast<BenchFoundEntry*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(BenchFoundEntry)));
            }
            if ((rows == nullptr || tags == nullptr) && st == QOV_OK) st = slot * count <= INT32_MAX ? QOV_S_NOMEM : 0x803FC009u;
        }
        for (int32_t r = 0; r < count; ++r) {
            const bool keep = st == QOV_OK && rows != nullptr && tags != nullptr;
            int32_t words[2] = {0, 0};
            move(rows != nullptr ? rows + (keep ? (static_cast<int64_t>(L) + 8) * r : 0) : nullptr, L, t->typeByte);
            move(words, 2, t->typeInt32);
            if (keep) tags[r] = BenchFoundEntry{words[0], words[1]};
        }
        if (st == QOV_OK) {
            st = AddBenchmarkRowsForQry(root, rows, count, L, k, count > 0 ? sequence : 0, tags, *first ? crossing : nullptr);
            *first = false;
        }
        ostrelFree(ns, rows);
        ostrelFree(ns, tags);
    }
    return st;
}
