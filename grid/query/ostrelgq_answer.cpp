/*
** The answers of the General's query service (module ostrelgq): the value
** tree that orders a query's sets, the client map and the value, P&L-vector
** and density bodies that SendQueryToClient writes. The query loop calls
** SendQueryToClient; the statistics path shares the writers.
*/
#include "grid/query/ostrelgq_internal.h"

#include <cmath>
#include <cstring>

#include "grid/query/ostrelgqcol.h"
#include "grid/query/ostrelgqdet.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/query/ostrelgqrfim.h"
#include "grid/query/ostrelgqrfv.h"
#include "grid/query/ostrelgqsens.h"
#include "grid/query/ostrelgqstat.h"
#include "support/qovext.h"

using namespace ostrelgq_internal;

/* ======================================================= Value tree */

namespace {

// Offset of the text key that trails a node. A set node is allocated with extra room behind the
// structure, so a byte key lives in the node itself and the tree reads it there.
constexpr int32_t kSetNodeKeyPlace = static_cast<int32_t>(offsetof(SetNode, keyText));

/* The sort value of a numeric sort: missing first, absolute when asked. */
double sortKey(double v, bool absolute) {
    // NaN is the one value that differs from itself. It is replaced before fabs because NaN has no
    // place in an ordering: the lowest finite double puts missing sets first ascending and last
    // descending. With absolute set, -3 sorts as 3, while a missing value still sorts lowest.
    if (v != v) return -1.7976931348623157e308;
    return absolute ? std::fabs(v) : v;
}

// Loads the extension on first need and keeps it in the context. A failed load leaves the pointer
// null, so the next call tries again; callers have to test the result.
QoveavlExt* avlOf(GenStepContext* ctx) {
    QOVHandle* h = Exported_QOVHandle;
    if (ctx->avl == nullptr && h != nullptr)
        ctx->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    return ctx->avl;
}

}  // namespace

// Puts one node per set into a tree, a new one or the one passed in, and returns it, or null on
// any failure. Nodes come from the query pool and point into the query's arrays, so those arrays
// must stay in place as long as the tree is walked.
QoveavlTree* GenCreateValueAVL(GenStepContext* ctx, QueryState* qs, int32_t sortByValue, QoveavlTree* tree) {
    NodeState* ns = nodeOf(ctx);
    const OSTREL_CROSINFO* rec = qs->query;
    const int32_t kind = rec->queryKind;
    const int32_t O = GetClientQryNumOutVars(ctx, kind);
    const int32_t H = GqSlices(ctx, kind);
    // Sets in the query: each has O variables times H slices of rows. 12 rows with O 3 and H 2
    // make 2 sets. The test on O and H guards the division.
    const int32_t G = O > 0 && H > 0 ? qs->rowCount / (O * H) : 0;
    QoveavlExt* avl = avlOf(ctx);
    if (avl == nullptr) return nullptr;
    int32_t nVars = 0;
    const NameInfo* vars = GqClientVars(ctx, &nVars);
    const int32_t sortVar = crosInt(rec, CROS_SORTVAR);
    // Outside a stress run a derived variable from sort source 0 gives no value order; the request
    // is dropped here and the sets fall back to key or arrival order below.
    if (sortByValue && ns->options.runType != OSTREL_TASK_STRESS && crosInt(rec, CROS_SORTSRC) == 0 && sortVar >= 0 &&
        sortVar < nVars && (varFlags(vars[sortVar]) & OV_DERIVED) != 0)
        sortByValue = 0;
    const int32_t K = qs->keyBytes;
    const bool interactive = ns->options.interactiveMode != 0;
    const bool hasKey = K > 0 && crosInt(rec, CROS_KEYCOUNT) != 0;
    const bool textKey = !sortByValue && hasKey && interactive;
    /* by a selected instrument variable: its place must be in the client's selection */
    if (sortByValue && crosInt(rec, CROS_SORTSRC) == 1 && (sortVar < 0 || sortVar >= ctx->instSelCount)) return nullptr;
    /* a character computed column orders the sets by its text */
    const bool byComputed = sortByValue && crosInt(rec, CROS_SORTSRC) == 2;
    // Called without a value or a target it reports the length of the sort text: positive for a
    // character column, 0 for a numeric one, which then sorts through sortValue, and negative for
    // a failure.
    const int32_t computedText = byComputed ? GqComputedSortText(ns, nullptr, sortVar, 0, nullptr) : 0;
    if (computedText < 0) return nullptr;
    // The descriptor must name the same node field that the loop below fills. Text goes to the
    // trailing bytes, numeric sorts to sortValue, and a query without sort or key is ordered by
    // firstRow, which differs for each set and so keeps arrival order.
    QoveavlKeyDesc d{};
    d.flag = 1;
    if (computedText > 0) {
        d.keyType = QOVEAVL_KEY_BYTES;
        d.keyLength = computedText;
        d.keyOffset = kSetNodeKeyPlace;
    } else if (sortByValue || (hasKey && !interactive)) {
        // A batch query with keys but no value sort comes here too. Its sortValue is the set
        // number, so its sets stay in the order they were received in.
        d.keyType = QOVEAVL_KEY_DOUBLE;
        d.keyLength = 1;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, sortValue));
    } else if (textKey) {
        d.keyType = QOVEAVL_KEY_BYTES;
        d.keyLength = K;
        d.keyOffset = kSetNodeKeyPlace;
    } else {
        d.keyType = QOVEAVL_KEY_INT32;
        d.keyLength = 1;
        d.keyOffset = static_cast<int32_t>(offsetof(SetNode, firstRow));
    }
    const bool created = tree == nullptr;
    if (created) {
        tree = avl->create(avl, &d, 0, L"GenValueAVL");
        if (tree == nullptr) return nullptr;
        // Recorded only for a tree made here; a tree passed in was created with its own key
        // descriptor.
        qs->orderKeyPlace = d.keyOffset;
    }
    const int32_t textRoom = computedText > 0 ? computedText + 1 : textKey ? K : 0;
    // Node size rounded up to a multiple of 8, so that each node in the block stays aligned for
    // its doubles and pointers. A sum of 105 bytes becomes 112. Nodes must therefore be stepped by
    // nodeSize, not by sizeof(SetNode).
    const int64_t nodeSize = (static_cast<int64_t>(sizeof(SetNode)) + textRoom + 7) / 8 * 8;
    // Room for one node is requested even when there are no sets, which keeps the request above
    // zero bytes.
    auto* nodes = static_cast<uint8_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(G > 0 ? G : 1) * nodeSize));
    if (nodes == nullptr) {
        // Only a tree created in this call is destroyed on failure; a caller's tree remains the
        // caller's.
        if (created) avl->destroy(tree);
        return nullptr;
    }
    const int32_t N = ctx->classCount;
    const auto* classIndex = crosLink<int32_t>(rec, CROS_CLASSIDX);
    /* the sort row: the slice and the position of the sort variable among the first set's headers */
    const bool byBenchmark = sortByValue && crosInt(rec, CROS_SORTSRC) == 3;
    const bool byInst = sortByValue && crosInt(rec, CROS_SORTSRC) == 1;
    int32_t sortPos = -1;
    // Finds which row of a slice holds the sort variable. Looking at the first O headers is enough
    // because the same position is then used for every set. A variable that no header names cannot
    // be sorted by, and the call returns null.
    if (sortByValue && !byBenchmark && !byComputed && !byInst) {
        for (int32_t i = 0; i < O && qs->valueHeaders != nullptr; ++i)
            if (rdInt(qs->valueHeaders + static_cast<int64_t>(i) * VROW_BYTES, HDR_OUTVAR) == sortVar) {
                sortPos = i;
                break;
            }
        if (sortPos < 0) {
            if (created) avl->destroy(tree);
            return nullptr;
        }
    }
    // A slice outside 0 to H - 1 falls back to the first one, which keeps the sort row inside its
    // set.
    const int32_t slice = crosInt(rec, CROS_SLICE) >= 0 && crosInt(rec, CROS_SLICE) < H ? crosInt(rec, CROS_SLICE) : 0;
    const bool absolute = crosInt(rec, CROS_ABSOLUTE) == 1;
    for (int32_t s = 0; s < G; ++s) {
        auto* n = reinterpret_cast<SetNode*>(nodes + s * nodeSize);
        // Headers and levels are indexed by row, while keys, benchmarks, computed columns and
        // instrument values are indexed by set. With O 3 and H 2, set 2 starts at row 12 but its
        // key starts at 2 * K.
        const int32_t first = s * O * H;
        n->firstRow = first;
        n->rows = qs->valueHeaders != nullptr ? qs->valueHeaders + static_cast<int64_t>(first) * VROW_BYTES : nullptr;
        n->levels = qs->levels != nullptr ? qs->levels + static_cast<int64_t>(first) * N : nullptr;
        n->keyValues = qs->keyValues != nullptr ? qs->keyValues + static_cast<int64_t>(s) * K : nullptr;
        n->keyLength = K;
        n->benchmark = qs->benchmarkValues != nullptr && qs->benchmarkBytes > 0
                           ? qs->benchmarkValues + static_cast<int64_t>(s) * qs->benchmarkBytes
                           : nullptr;
        n->computed = qs->computedValues != nullptr && qs->computedBytes > 0
                          ? qs->computedValues + static_cast<int64_t>(s) * qs->computedBytes
                          : nullptr;
        // Instrument values are linked only for the first setCount sets; later nodes get null.
        n->instValues = qs->instValues != nullptr && ctx->qryInstWidth > 0 && s < ctx->setCount
                            ? qs->instValues + static_cast<int64_t>(s) * ctx->qryInstWidth
                            : nullptr;
        GqLinkStressCounts(qs, n, s);
        if (textKey && n->keyValues != nullptr) GqKeyText(ctx, classIndex, n->keyValues, K, n->keyText);
        if (computedText > 0) {
            GqComputedSortText(ns, n->computed, sortVar, crosInt(rec, CROS_ELEMENT), n->keyText);
        } else if (byComputed) {
            n->sortValue = sortKey(GqComputedSortValue(ns, n->computed, sortVar, crosInt(rec, CROS_ELEMENT)), absolute);
        } else if (byBenchmark) {
            n->sortValue = sortKey(GqBenchmarkSortValue(ns, n->benchmark, sortVar), absolute);
        } else if (byInst) {
            n->sortValue =
                sortKey(GqInstSortValue(ctx, n->instValues, sortVar, crosInt(rec, CROS_ADHOCCUBE)), absolute);
        } else if (sortByValue) {
            // Row of the sort variable in the chosen slice. With first 12, O 3, slice 1 and
            // sortPos 2 this is row 17.
            const int32_t row = first + slice * O + sortPos;
            const uint8_t* h = qs->valueHeaders + static_cast<int64_t>(row) * VROW_BYTES;
            const int32_t stat = crosInt(rec, CROS_SORTSTAT);
            // The set number is the default, so a sort statistic not handled below leaves the sets
            // in arrival order.
            double v = static_cast<double>(s);
            if (stat == -1) {
                const int32_t e = crosInt(rec, CROS_ELEMENT);
                const double* vec = qs->rowValues != nullptr ? qs->rowValues[row] : nullptr;
                // An element outside the row's own vector, or a row without a vector, counts as
                // missing, and sortKey then places the set lowest.
                v = vec != nullptr && e >= 0 && e < rdInt(h, VROW_COUNT) ? vec[e] : missingValue();
            } else if (stat == 0) {
                v = rdInt(h, HDR_NINST);
            } else if (stat == 1) {
                v = rdDouble(h, HDR_EXPIRE);
            } else if (stat == 2) {
                v = rdDouble(h, HDR_ALERT);
            } else if (stat == 3) {
                v = rdDouble(h, HDR_BASE);
            }
            n->sortValue = sortKey(v, absolute);
        } else if (!interactive) {
            n->sortValue = static_cast<double>(s);
        }
        // Insert hands back the node that already holds an equal key, or the new node itself. Sets
        // with equal keys hang on the first one's chain, each new one directly behind the head:
        // sets 0, 1 and 2 of one key are walked as 0, 2, 1. Walking the tree without the chains
        // would lose sets.
        auto* in = static_cast<SetNode*>(avl->insert(tree, n));
        if (in != n) {
            n->chain = in->chain;
            in->chain = n;
        }
    }
    return tree;
}

/* ============================================================ Answers */

namespace {

QovStatus writeBytes(GenStepContext* ctx, const void* p, int64_t n) {
    return QOVWriteToClient(nodeOf(ctx)->client, p, n);
}

/*
** The client map of the query: per client output variable the row of a
** block whose header names it, or -1 (kind-1 variables too when skipped).
*/
QovStatus CreateOrderedMapForClient(GenStepContext* ctx, const uint8_t* rows, int64_t stride, bool skipKind1) {
    QueryState* qs = ctx->qs;
    // The map is built once per query, so the first caller's rows, stride and skipKind1 decide it
    // and later calls get that map whatever they pass. Callers for the same query must agree on
    // these arguments.
    if (qs->clientMap != nullptr) return QOV_OK;
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    auto* map = static_cast<int32_t*>(poolAlloc(ctx->queryPool, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    if (map == nullptr) return GQ_S_NOMEM;
    const int32_t O = GetClientQryNumOutVars(ctx, qs->query->queryKind);
    for (int32_t j = 0; j < n; ++j) {
        map[j] = -1;
        if (skipKind1 && varKind(vars[j]) == OV_KIND_CLIENTLESS) continue;
        // Turns the block's order into the client's. Headers naming variables 4, 0, 2 give map[4]
        // = 0, map[0] = 1 and map[2] = 2, while variables 1 and 3 keep -1 and are passed over when
        // rows are written. The first matching row wins.
        for (int32_t k = 0; k < O && rows != nullptr; ++k)
            if (rdInt(rows + k * stride, HDR_OUTVAR) == j) {
                map[j] = k;
                break;
            }
    }
    qs->clientMap = map;
    return QOV_OK;
}

/* A set's key block: L, the key bytes, then each used numeric class variable's value again. */
void writeSetKeyBlock(GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K) {
    // For a query without keys the length 0 is the whole block. With K 20, made of a text of width
    // 12 and a number of width 8, the client gets 20, the 20 key bytes, and then bytes 12 to 19
    // once more.
    writeInt(ctx, K);
    if (K <= 0 || key == nullptr) return;
    writeBytes(ctx, key, K);
    int32_t at = 0;
    for (int32_t i = 0; i < ctx->classCount && classIndex != nullptr; ++i) {
        // A class index of -2 marks a variable that takes no room in the key, so the offset must
        // not advance for it.
        if (classIndex[i] == -2) continue;
        const GqClassVar& v = ctx->classVars[i];
        // Stops before a value that would reach past the key's K bytes.
        if (at + v.width > K) break;
        if (v.numeric) writeBytes(ctx, key + at, 8);
        at += v.width;
    }
}

bool hasKind1Var(const GenStepContext* ctx) {
    int32_t n = 0;
    const NameInfo* vars = GqClientVars(ctx, &n);
    for (int32_t i = 0; i < n; ++i)
        if (varKind(vars[i]) == OV_KIND_CLIENTLESS) return true;
    return false;
}

/* The tree of a value query's sets (made once) and its client map; GQ_S_NOMEM without either. */
QovStatus valueOrderAndMap(GenStepContext* ctx, QueryState* qs) {
    // An existing tree is kept, so answering the same query again walks the same order. orderRows
    // notes the row count the tree was built for.
    if (qs->order == nullptr) {
        qs->order = GenCreateValueAVL(ctx, qs, crosInt(qs->query, CROS_SORT) == 1 ? 1 : 0, nullptr);
        if (qs->order == nullptr) return GQ_S_NOMEM;
        qs->orderRows = qs->rowCount;
    }
    return CreateOrderedMapForClient(ctx, qs->valueHeaders, VROW_BYTES, false) != QOV_OK ? GQ_S_NOMEM : QOV_OK;
}

/* The value rows of the window, set by set in the tree's order. */
QovStatus valueBody(GenStepContext* ctx, QueryState* qs, int32_t R, int32_t B) {
    // Sends the window set by in ctx by SendQueryToClient: rowsToSend rows starting at the 1-based
    // row firstRowToSend. R is the number of rows per set and B the number of slices.
    const int32_t O = GetClientQryNumOutVars(ctx, QK_VALUES);
    NodeState* ns = nodeOf(ctx);
    const bool interactive = ns->options.interactiveMode != 0;
    /* the sets' benchmark rows, from the rows the benchmark step brought */
    if (!ctx->batchInProgress && crosInt(qs->query, CROS_KEEPMEM) == 0 && ns->benchmarks != 0 && R > 0) {
        const QovStatus st = GqBenchmarkValues(ctx, qs, qs->rowCount / R, R);
        if (st != QOV_OK) return st;
    }
    // SendQueryToClient has normally built both before the status word, in which case this call
    // just finds them.
    if (valueOrderAndMap(ctx, qs) != QOV_OK) return GQ_S_NOMEM;
    int32_t n = 0;
    GqClientVars(ctx, &n);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    const bool descending = crosInt(qs->query, CROS_DESCENDING) == 1;
    const bool stress = nodeOf(ctx)->options.runType == OSTREL_TASK_STRESS;
    QoveavlExt* avl = ctx->avl;
    int32_t rowNo = 1, sent = 0;
    const int32_t N = ctx->classCount;
    // Descending order walks the same tree from its last node backwards; sets chained under one
    // key keep their chain order in both directions.
    for (auto* top = static_cast<SetNode*>(descending ? avl->last(qs->order) : avl->first(qs->order));
         top != nullptr && sent < ctx->rowsToSend;
         top = static_cast<SetNode*>(descending ? avl->prev(top) : avl->next(top))) {
        // The row limit is tested between sets, not inside one, so a set that has been started is
        // sent whole.
        for (SetNode* s = top; s != nullptr && sent < ctx->rowsToSend; s = s->chain) {
            const int32_t at = rowNo;
            // Advances before the window test so that skipped sets are counted as well. With R 6
            // the second set starts at row 7, which is the first row to send when the window
            // begins at set 2.
            rowNo += R;
            if (at < ctx->firstRowToSend) continue;
            bool first = true;
            for (int32_t blk = 0; blk < B; ++blk)
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t k = qs->clientMap[j];
                    if (k < 0) continue;
                    // Slices lie one after another within a set. With firstRow 12, O 3, slice 1
                    // and mapped row 2 this is row 17.
                    const int64_t row = static_cast<int64_t>(s->firstRow) + static_cast<int64_t>(O) * blk + k;
                    const uint8_t* h = qs->valueHeaders + row * VROW_BYTES;
                    writeBytes(ctx, h, VROW_BYTES);
                    // The per-set parts go out once, between the set's first header and that row's
                    // count. They carry no tags, so their order here is part of what the client
                    // reads and cannot be changed on one side alone.
                    if (first) {
                        GqWriteRowLevels(ctx, qs->levels + static_cast<int64_t>(s->firstRow) * N, false);
                        writeSetKeyBlock(ctx, classIndex, s->keyValues, s->keyLength);
                        if (stress) GqWriteStressCounts(ctx, qs, s);
                        /* a STRESS set's computed columns follow its counts */
                        if (stress && qs->computedValues != nullptr && qs->computedBytes > 0)
                            writeBytes(ctx,
                                       qs->computedValues + static_cast<int64_t>(s->firstRow / R) * qs->computedBytes,
                                       qs->computedBytes);
                        // Read from the query's array by set number, not through the node's link,
                        // because the benchmark rows may have arrived after the tree was built.
                        // Dividing firstRow by R gives the set number: 12 / 6 is 2.
                        if (interactive && qs->benchmarkValues != nullptr && qs->benchmarkBytes > 0)
                            tbl()->clientWrite2(
                                ns->client,
                                qs->benchmarkValues + static_cast<int64_t>(s->firstRow / R) * qs->benchmarkBytes,
                                qs->benchmarkBytes);
                        first = false;
                    }
                    const int32_t cnt = rdInt(h, VROW_COUNT);
                    // The count is sent for empty rows too, so the client knows that no values
                    // follow.
                    writeInt(ctx, cnt);
                    if (cnt > 0 && qs->rowValues[row] != nullptr)
                        writeBytes(ctx, qs->rowValues[row], static_cast<int64_t>(cnt) * 8);
                    ++sent;
                }
        }
    }
    return QOV_OK;
}

/* The rows of a P&L-vector query (per-state density mode). */
/*
** The walk both density bodies take: the client's row count and map, then
** group by group its set's key block (at a set's first group), perGroup(gi)
** and per client row perRow(row, own, arrays): row the header to send with
** the array links cleared (its point count still the record's), own that
** count and arrays the record's x, density and cumulative arrays.
*/
template <typename PerGroup, typename PerRow>
QovStatus walkDensityRows(GenStepContext* ctx, QueryState* qs, int32_t R, int32_t nOut, PerGroup perGroup,
                          PerRow perRow) {
    // Rows per group as the client will see them: the kind-1 variable is left out of the map, so
    // it must be left out of this count as well.
    writeInt(ctx, hasKind1Var(ctx) ? nOut - 1 : nOut);
    if (CreateOrderedMapForClient(ctx, qs->densityHeaders, DROW_BYTES, true) != QOV_OK) return GQ_S_NOMEM;
    int32_t n = 0;
    GqClientVars(ctx, &n);
    const auto* classIndex = crosLink<int32_t>(qs->query, CROS_CLASSIDX);
    // A group is one slice of one set, nOut rows long.
    const int32_t groups = nOut > 0 ? qs->rowCount / nOut : 0;
    const int32_t K = qs->keyBytes;
    for (int32_t gi = 0; gi < groups; ++gi) {
        // True at a set's first slice. With nOut 2 and 3 slices R is 6, and groups 0, 3 and 6 open
        // sets 0, 1 and 2.
        if (R > 0 && (static_cast<int64_t>(gi) * nOut) % R == 0) {
            const int64_t set = static_cast<int64_t>(gi) * nOut / R;
            writeSetKeyBlock(ctx, classIndex, qs->keyValues != nullptr ? qs->keyValues + set * K : nullptr, K);
        }
        // Must run before the group's rows, since perRow may depend on what it works out for the
        // group.
        perGroup(gi);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = qs->clientMap[j];
            if (k < 0) continue;
            // Works on a copy, so the point count and links in the stored header survive and the
            // answer can be written again.
            uint8_t row[DROW_BYTES];
            memcpy(row, qs->densityHeaders + (static_cast<int64_t>(gi) * nOut + k) * DROW_BYTES, DROW_BYTES);
            const int32_t own = rdInt(row, DROW_POINTS);
            double* arrays[3];
            memcpy(arrays, row + DROW_ARRAYS, sizeof arrays);
            memset(row + DROW_ARRAYS, 0, sizeof arrays); /* the links are this node's own */
            perRow(row, own, arrays);
        }
    }
    return QOV_OK;
}

/*
** The density body of a density with points: per row the row, the point
** count P of the density record and the x, density and cumulative arrays.
** A row with fewer points of its own is filled up with missing values, one
** without points has P missing values in each array (batch); an
** interactive client gets each row's own points.
*/
QovStatus densityPointsBody(GenStepContext* ctx, QueryState* qs, int32_t R, int32_t P) {
    const bool interactive = nodeOf(ctx)->options.interactiveMode != 0;
    const int32_t nOut = GetClientQryNumOutVars(ctx, QK_DENSITY);
    const double miss = missingValue();
    return walkDensityRows(
        ctx, qs, R, nOut, [](int32_t) {},
        [&](uint8_t* row, int32_t own, double* const* arrays) {
            const int32_t shown = interactive ? own : P;
            // Replaces the row's own count in the header, so that it matches the number of values
            // sent below. With P 5 and 3 own points a batch client is told 5 and gets 3 values and
            // 2 missing ones per array; an interactive client is told 3.
            wrInt(row, DROW_POINTS, shown);
            writeBytes(ctx, row, DROW_BYTES);
            // Here the header is the whole row: its count of 0 tells the client that neither a
            // count nor arrays follow.
            if (interactive && own == 0) return;
            writeInt(ctx, shown);
            for (int32_t a = 0; a < 3; ++a) {
                // An absent array counts as having no points and is sent as missing values alone,
                // which keeps the row's length as announced.
                const int32_t have = own > 0 && arrays[a] != nullptr ? (own < shown ? own : shown) : 0;
                if (have > 0) writeBytes(ctx, arrays[a], static_cast<int64_t>(have) * 8);
                for (int32_t i = have; i < shown; ++i) writeBytes(ctx, &miss, 8);
            }
        });
}

QovStatus densityBody(GenStepContext* ctx, QueryState* qs, int32_t R) {
    NodeState* ns = nodeOf(ctx);
    const bool interactive = ns->options.interactiveMode != 0;
    // A point count of -1 marks the per-state mode handled below; any other count goes to the
    // fixed-point body.
    const int32_t points = rdInt(reinterpret_cast<const uint8_t*>(qs->density), DENS_POINTS);
    if (points != -1) return densityPointsBody(ctx, qs, R, points);
    int32_t first = 0, count = 0;
    // An interactive client sends the window of states it wants, and it must be read before the
    // walk writes anything. A count of 0 or less means all states from the first. Batch reads
    // nothing and keeps first and count at 0.
    if (interactive) {
        readInt(ctx, &first);
        readInt(ctx, &count);
        if (count <= 0) first = 0;
        if (first < 0) first = 0;
    }
    const int32_t nOut = GetClientQryNumOutVars(ctx, QK_DENSITY);
    const int32_t V = rowCapacity(ctx);
    const bool perCube = perCubeLayout(ctx);
    const double miss = missingValue();
    // Shared by both callbacks: the group step sets it and the row step reads it for each row of
    // that group.
    int32_t P = 0;
    return walkDensityRows(
        ctx, qs, R, nOut,
        [&](int32_t gi) {
            /* a group's points: the states of its cube (with rows laid out per cube, that cube's own) */
            int32_t states = V;
            if (perCube) {
                // The cube is taken from the group's first header. A state count outside 0 to V is
                // ignored and the full row capacity is used instead.
                const int32_t own = cubeRowStates(
                    ctx, rdInt(qs->densityHeaders + static_cast<int64_t>(gi) * nOut * DROW_BYTES, HDR_CUBE));
                if (own >= 0 && own <= V) states = own;
            }
            P = states;
            // Clips the window to the group's states. With 100 states, first 90 and count 20 leave
            // 10 points, and first 100 leaves none.
            if (count > 0) P = first < states ? (states - first < count ? states - first : count) : 0;
        },
        [&](uint8_t* row, int32_t own, double* const* arrays) {
            if (interactive) {
                // A row without points of its own is sent as a bare header, whatever the window
                // is.
                const int32_t pts = own != 0 ? P : 0;
                wrInt(row, DROW_POINTS, pts);
                writeBytes(ctx, row, DROW_BYTES);
                if (pts == 0) return;
                writeInt(ctx, pts);
                writeBytes(ctx, arrays[0] + first, static_cast<int64_t>(pts) * 8);
                writeBytes(ctx, arrays[1] + first, static_cast<int64_t>(pts) * 8);
                return;
            }
            wrInt(row, DROW_POINTS, P);
            writeBytes(ctx, row, DROW_BYTES);
            writeInt(ctx, P);
            for (int32_t a = 0; a < 2 && P > 0; ++a) {
                // All or nothing, unlike the fixed-point body: a row with 80 points where P is 100
                // is sent as 100 missing values, not as 80 values and a filled tail.
                if (own != 0 && arrays[a] != nullptr && first + P <= own) {
                    writeBytes(ctx, arrays[a] + first, static_cast<int64_t>(P) * 8);
                } else {
                    for (int32_t i = 0; i < P; ++i) writeBytes(ctx, &miss, 8);
                }
            }
        });
}

}  // namespace

// Writes one answer in a fixed order: status word, journals (batch), benchmark step, row count,
// total (interactive, some kinds), body. What can fail for lack of memory in value and density
// queries is prepared ahead of the word, because once the word is out the client expects the rest.
QovStatus SendQueryToClient(GenStepContext* ctx, QueryState* qs) {
    NodeState* ns = nodeOf(ctx);
    const int32_t kind = qs->query->queryKind;
    const bool interactive = ns->options.interactiveMode != 0;
    // While the top pass runs, the word announces journals alone, and the function returns before
    // any row count or body.
    const int32_t word = ctx->topPassRunning ? OSTREL_W_ROWS_JOURNAL : OSTREL_W_ROWS;
    const int32_t nOut = GetClientQryNumOutVars(ctx, kind);
    const int32_t B = GqSlices(ctx, kind);
    // Rows per set: variables times slices. S is then the number of sets, or 0 when a set has no
    // rows.
    const int32_t R = nOut * B;
    const int32_t S = R > 0 ? qs->rowCount / R : 0;
    if (kind == QK_RFVALUES) {
        /* the states x horizons rows; without rows the client's window is still read and answered */
        writeInt(ctx, word);
        if (!interactive) journalsToClient(ctx->gen, 1);
        if (word != OSTREL_W_ROWS) return QOV_OK;
        writeInt(ctx, qs->rowCount);
        return SendQueryToClientRfvalues(ctx, qs);
    }
    /* the tree and the map exist before the status word: a failure there answers 8810 (the Captains' step without sets) */
    if (word == OSTREL_W_ROWS && kind == QK_VALUES && qs->rowCount > 0) {
        // Nodes take their benchmark links and sort values when the tree is built, so for this
        // sort the benchmark rows have to be there first. An existing tree already has them.
        if (qs->order == nullptr && crosInt(qs->query, CROS_SORT) == 1 && crosInt(qs->query, CROS_SORTSRC) == 3) {
            /* ordered by a benchmark value: the sets' benchmark rows come before the tree */
            const bool fresh = crosInt(qs->query, CROS_KEEPMEM) == 0 && !ctx->batchInProgress;
            if (ctx->benchDue != 0) {
                const QovStatus b = benchmarkStep(ctx, qs, fresh ? S : 0);
                if (b != QOV_OK) return b;
            }
            if (fresh && ns->benchmarks != 0 && R > 0) {
                const QovStatus b = GqBenchmarkValues(ctx, qs, S, R);
                if (b != QOV_OK) return b;
            }
        }
        if (valueOrderAndMap(ctx, qs) != QOV_OK) {
            settleBenchmarkStep(ctx);
            return GQ_S_NOMEM;
        }
    }
    // The arguments must match those in walkDensityRows, which will reuse this map.
    if (word == OSTREL_W_ROWS && kind == QK_DENSITY && qs->rowCount > 0 &&
        CreateOrderedMapForClient(ctx, qs->densityHeaders, DROW_BYTES, true) != QOV_OK)
        return GQ_S_NOMEM;
    writeInt(ctx, word);
    if (!interactive) journalsToClient(ctx->gen, 1);
    int32_t W = qs->rowCount;
    int32_t total = qs->rowCount;
    if (kind == QK_VALUES || kind == QK_STATISTICS || kind == QK_SENSITIVITY) {
        // Brings the requested window inside the S sets. With S 10, first 8 and 5 sets become 8
        // and 3; first -1 means the last set, first 0 means the first, and a set count of 0 or
        // less means as many as remain.
        int32_t F = crosInt(qs->query, CROS_FIRSTSET), Nw = crosInt(qs->query, CROS_NSETS);
        if (F == -1 || F > S) F = S;
        if (F <= 0) F = 1;
        if (Nw <= 0 || Nw > S) Nw = S;
        if (S - F + 1 < Nw) Nw = S - F + 1;
        if (Nw < 0) Nw = 0;
        // The clipped window is stored back in the query, so whoever reads these fields afterwards
        // sees what was really used.
        crosSetInt(qs->query, CROS_FIRSTSET, F);
        crosSetInt(qs->query, CROS_NSETS, Nw);
        ctx->rowsToSend = Nw * R;
        // Set window turned into 1-based rows. With R 6, first set 8 and 3 sets, 18 rows are sent
        // from row 43.
        ctx->firstRowToSend = (F - 1) * R + 1;
        W = Nw * R;
        // Only the announced numbers shrink; rowsToSend and firstRowToSend still count all rows.
        // With 3 variables, 2 slices, 10 sets and a window of 3, W is 12 and the total 40, while
        // rowsToSend is 18.
        if (kind == QK_STATISTICS && hasKind1Var(ctx)) {
            /* the rows of a kind-1 variable are no client rows of a statistics answer */
            W = Nw * (nOut - 1) * B;
            total = S * (nOut - 1) * B;
        }
    } else if (kind == QK_DENSITY && hasKind1Var(ctx)) {
        // Must agree with the density walk, which skips the kind-1 variable in each group.
        W = S * B * (nOut - 1);
    } else if (kind == QK_RFIM) {
        W = GqRfimRowsToSend(ctx, qs);
    } else if (kind == QK_DETAILS) {
        W = GqDetailRows(qs);
    }
    /* the Captains' benchmark step: the rows of the sets' keys (not for an answer given again) */
    if (ctx->benchDue != 0) {
        const QovStatus b =
            benchmarkStep(ctx, qs, crosInt(qs->query, CROS_KEEPMEM) == 0 && !ctx->batchInProgress ? S : 0);
        if (b != QOV_OK) return b;
    }
    if (word != OSTREL_W_ROWS) return QOV_OK;
    writeInt(ctx, W);
    // An empty answer ends with its count of 0; not even the total follows for an interactive
    // client.
    if (W == 0) return QOV_OK;
    /* an interactive client reads the total of value, statistics and details answers before their rows */
    if (interactive && (kind == QK_VALUES || kind == QK_STATISTICS || kind == QK_DETAILS)) writeInt(ctx, total);
    switch (kind) {
        case QK_STATISTICS: return SendStatBody(ctx, qs);
        case QK_VALUES: return valueBody(ctx, qs, R, B);
        case QK_DENSITY: return densityBody(ctx, qs, R);
        // This kind has no body: the row count is its whole answer.
        case QK_PREPASS: return QOV_OK;
        case QK_COLINFO: return GqColInfoBody(ctx, qs);
        case QK_DETAILS: return GqDetailsBody(ctx, qs);
        case QK_RFIM: return GqRfimBody(ctx, qs);
        case QK_SENSITIVITY: return GqSensBody(ctx, qs);
        default: return GQ_S_FAILED;
    }
}

/* ------------------------------------------- Shared with the statistics path */

QovStatus GqCreateOrderedMapForClient(GenStepContext* ctx, const uint8_t* rows, int64_t stride, bool skipKind1) {
    // The writers above have internal linkage; this and the similar forwarders below make them
    // callable from the statistics path.
    return CreateOrderedMapForClient(ctx, rows, stride, skipKind1);
}
// Writes C, then Q cube counts, then two lists of C entries. Absent arrays are written as zeros,
// so the length depends on C and Q alone: C 3 and Q 2 give 1 + 2 + 6 = 9 integers. Writing stops
// at the first failure, whose status is returned.
QovStatus GqWriteStressCounts(GenStepContext* ctx, const QueryState* qs, const SetNode* n) {
    const int32_t C = qs->cacheListLength > 0 ? qs->cacheListLength : 0;
    const int32_t Q = qs->cacheCubeCount > 0 ? qs->cacheCubeCount : 1;
    QovStatus st = writeInt(ctx, C);
    for (int32_t c = 0; c < Q && st == QOV_OK; ++c) st = writeInt(ctx, n->cacheCubes != nullptr ? n->cacheCubes[c] : 0);
    for (int32_t l = 0; l < 2 && C > 0; ++l)
        for (int32_t i = 0; i < C && st == QOV_OK; ++i)
            st = writeInt(ctx, n->cacheLists[l] != nullptr ? n->cacheLists[l][i] : 0);
    return st;
}

// Links set s to its part of the query's count arrays without copying. Each set has Q cube counts
// and C entries in each list, so with C 3 set 2 starts at entry 6 of both lists.
void GqLinkStressCounts(const QueryState* qs, SetNode* n, int32_t s) {
    const int64_t Q = qs->cacheCubeCount, C = qs->cacheListLength;
    n->cacheCubes = qs->cacheCubes != nullptr ? qs->cacheCubes + s * Q : nullptr;
    for (int32_t l = 0; l < 2; ++l)
        n->cacheLists[l] = qs->cacheLists[l] != nullptr && C > 0 ? qs->cacheLists[l] + s * C : nullptr;
}

// The second flag selects which of the channel's two write functions carries the levels; the bytes
// are the same.
QovStatus GqWriteRowLevels(GenStepContext* ctx, const int32_t* levels, bool second) {
    QovGridChannel* ch = nodeOf(ctx)->client;
    auto write = [&](const void* p, int64_t n) {
        return second ? tbl()->clientWrite2(ch, p, n) : QOVWriteToClient(ch, p, n);
    };
    /* as many entries as the client's requests have (the class variables alone, or with the foreign keys) */
    const int32_t N = ctx->clientKeys > 0 && ctx->clientKeys < ctx->classCount ? ctx->clientKeys : ctx->classCount;
    QovStatus st = N > 0 ? write(levels, static_cast<int64_t>(N) * 4) : QOV_OK;
    // Fills up with -2 when the client expects more entries than there are class variables. With 5
    // client keys and 3 class variables the row is 3 levels and two -2; with 2 client keys just
    // the first 2 levels go out.
    const int32_t out = -2;
    for (int32_t i = N; i < ctx->clientKeys && st == QOV_OK; ++i) st = write(&out, 4);
    return st;
}
void GqWriteSetKeyBlock(GenStepContext* ctx, const int32_t* classIndex, const uint8_t* key, int32_t K) {
    writeSetKeyBlock(ctx, classIndex, key, K);
}
bool GqHasKind1Var(const GenStepContext* ctx) { return hasKind1Var(ctx); }

// Null when the extension cannot be loaded.
QoveavlExt* GqAvl(GenStepContext* ctx) { return avlOf(ctx); }
