/*
** The option loop of the General's query service (module ostrelgq), one
** concern: GenCheckQueryOpts reads the client's option tags before each
** request, handles each tag (read, relayed to the Captains, their replies
** summed) and sets the flags that force a new query or a new top level.
** The query loop calls it; option -1 also runs for GenOptAddScenarios.
*/
#include "grid/query/ostrelgq_internal.h"

#include <cctype>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovtmxbal.h"
#include "grid/merge/ostrelcqpersist.h"
#include "grid/query/ostrelgqcol.h"
#include "grid/query/ostrelgqcomp.h"
#include "grid/query/ostrelgqpos.h"
#include "grid/query/ostrelgqsens.h"
#include "grid/query/qovrhierrollup.h"
#include "support/qovjnl.h"

using namespace ostrelgq_internal;

/* ========================================================== Option loop */

namespace {

/* The words that end the option loop; every other word in -42 .. -1 is a tag handleTag takes. */
bool isEndWord(int32_t w) { return w < -42 || w > -1 || w == -9 || w == -22 || w == -25 || w == -34; }

/* One int32 read and broadcast (a failed read broadcasts 0 and fails the option). */
QovStatus relayInt(GenStepContext* ctx, int32_t* v, int32_t* failed) {
    const QovStatus st = readInt(ctx, v);
    if (st != QOV_OK) {
        *v = 0;
        *failed = 1;
    }
    bcastInt(v);
    return st;
}

OptResult optPercentile(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    if (r.failed == 0 && v != ctx->stats.settings.pctlDef) {
        ctx->stats.settings.pctlDef = v;
        *force = *top = 1;
    }
    return r;
}

OptResult optAlpha(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    double a = 0;
    if (readDouble(ctx, &a) != QOV_OK) {
        a = 0;
        r.failed = 1;
    }
    bcastBytes(&a, 1, tbl()->typeDouble);
    if (r.failed == 0) {
        if (effectiveAlpha(a) != effectiveAlpha(ctx->stats.settings.alpha)) *force = *top = 1;
        ctx->stats.settings.alpha = a;
    }
    return r;
}

OptResult optEvt(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    int32_t s = 0, c = 0;
    relayInt(ctx, &s, &r.failed);
    relayInt(ctx, &c, &r.failed);
    if (r.failed == 0 && (s != ctx->stats.settings.evtStats || c != ctx->stats.settings.evtCutoff)) {
        ctx->stats.settings.evtStats = s;
        ctx->stats.settings.evtCutoff = c;
        *force = 1;
    }
    return r;
}

/* -7, -12, -37: one int32 kept; changed sets the given flags. */
OptResult optSetting(GenStepContext* ctx, int32_t* setting, int32_t* force, int32_t* top) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    if (r.failed == 0 && v != *setting) {
        *setting = v;
        if (force != nullptr) *force = 1;
        if (top != nullptr) *top = 1;
    }
    return r;
}

/* -3, -23: one int32 relayed, nothing kept. */
OptResult optRelayOnly(GenStepContext* ctx) {
    OptResult r{};
    int32_t v = 0;
    relayInt(ctx, &v, &r.failed);
    return r;
}

/* -15: the instrument-variable selection (nothing broadcast). */
OptResult optInstSelection(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t n = 0;
    if (readInt(ctx, &n) != QOV_OK || n < 0 || n > kMaxOptionList) {
        r.failed = 1;
        return r;
    }
    auto* list = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n) * 4));
    if (list == nullptr) {
        r.st = GQ_S_NOMEM;
        return r;
    }
    for (int32_t i = 0; i < n; ++i)
        if (readInt(ctx, &list[i]) != QOV_OK) r.failed = 1;
    if (r.failed != 0 ||
        (n == ctx->instSelCount && (n == 0 || memcmp(list, ctx->instSel, static_cast<size_t>(n) * 4) == 0))) {
        poolFree(ns->base.pool, list);
        return r;
    }
    auto* pos = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(ctx->qryInstCount) * 4));
    if (pos == nullptr) {
        poolFree(ns->base.pool, list);
        r.st = GQ_S_NOMEM;
        return r;
    }
    for (int32_t k = 0; k < ctx->qryInstCount; ++k) {
        pos[k] = -1;
        for (int32_t i = 0; i < n; ++i)
            if (list[i] == ctx->qryInst[k]) {
                pos[k] = i;
                break;
            }
    }
    poolFree(ns->base.pool, ctx->instSel);
    poolFree(ns->base.pool, ctx->instSelPos);
    ctx->instSel = list;
    ctx->instSelPos = pos;
    ctx->instSelCount = n;
    ctx->instSelWidth = n * ostrelLogicalCubes(ns);
    *force = 1;
    return r;
}

/* The allocation-failure flag of every node summed; non-zero is out of memory. */
bool allocSumFails(GenStepContext* ctx, int32_t failed) {
    return ostrelCapAndGenSync(nodeOf(ctx)->ownRank, failed) != 0;
}

/*
** -32: the statistics selection. A map at least K long is cleared and
** reused, a shorter one freed; each allocation failure is summed over all
** nodes. A changed map or selected count forces a new query (rows are
** sized by it).
*/
OptResult optSelection(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t K = 0;
    relayInt(ctx, &K, &r.failed);
    if (K < 0 || K > kMaxOptionList) {
        K = 0;
        r.failed = 1;
    }
    StatsSelection* sel = ctx->stats.selection;
    uint8_t* old = nullptr;
    int32_t oldBytes = 0, oldSelected = 0;
    if (sel != nullptr && sel->map != nullptr) {
        old = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(sel->mapBytes)));
        if (old != nullptr) memcpy(old, sel->map, static_cast<size_t>(sel->mapBytes));
        oldBytes = sel->mapBytes;
        oldSelected = sel->selected;
    }
    uint8_t* map = nullptr;
    if (sel != nullptr && sel->map != nullptr && sel->mapBytes >= K) {
        map = sel->map;
        memset(map, 0, static_cast<size_t>(sel->mapBytes));
    } else {
        if (sel != nullptr) {
            poolFree(pool, sel->map);
            sel->map = nullptr;
            sel->mapBytes = sel->total = sel->selected = 0;
        }
        map = static_cast<uint8_t*>(poolAlloc(pool, static_cast<uint64_t>(K)));
    }
    if (allocSumFails(ctx, map == nullptr ? 1 : 0)) {
        if (sel == nullptr || map != sel->map) poolFree(pool, map);
        poolFree(pool, old);
        r.st = GQ_S_NOMEM;
        return r;
    }
    if (readChars(ctx, map, K) != QOV_OK) r.failed = 1;
    bcastBytes(map, K, tbl()->typeChar);
    int32_t selected = 0;
    relayInt(ctx, &selected, &r.failed);
    if (sel == nullptr) sel = static_cast<StatsSelection*>(poolAlloc(pool, sizeof(StatsSelection)));
    if (allocSumFails(ctx, sel == nullptr ? 1 : 0)) {
        if (ctx->stats.selection == nullptr || map != ctx->stats.selection->map) poolFree(pool, map);
        poolFree(pool, old);
        r.st = GQ_S_NOMEM;
        return r;
    }
    sel->map = map;
    sel->mapBytes = K;
    sel->total = K;
    sel->selected = selected;
    sel->userCount = selected > STATS_BUILTIN ? selected - STATS_BUILTIN : 0;
    ctx->stats.selection = sel;
    if (oldBytes != K || oldSelected != selected ||
        (K > 0 && (old == nullptr || memcmp(old, map, static_cast<size_t>(K)) != 0)))
        *force = 1;
    poolFree(pool, old);
    return r;
}

/* -39: the hierarchy of the queries that follow, relayed whole; a new name forces a new query. */
OptResult optHierarchy(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    if (GenOptHierarchy(ctx, force) != QOV_OK) r.failed = 1;
    return r;
}

/* -40: the scenarios for output, relayed. */
OptResult optScenariosOut(GenStepContext* ctx) {
    OptResult r{};
    int32_t n = 0;
    relayInt(ctx, &n, &r.failed);
    if (n > kMaxOptionList) {
        r.failed = 1;
        return r;
    }
    for (int32_t i = 0; i < n && r.failed == 0; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    return r;
}

/*
** -20: the output data-set requests of the query phase, read and broadcast,
** then the layouts of the requested types agreed with the lead Captain,
** the query types included. Every node learns whether all took the
** requests before any layout is agreed, so no node waits in an agreement
** another has left. A failure fails the option; the query loop's failure
** exit then writes the client its one 8807.
*/
OptResult optDataSetRequests(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    const uint32_t before = QovDSActiveTypes(static_cast<DSController*>(ns->dsController));
    if (ostrelCapAndGenSync(ns->ownRank, GenReceiveDSReqs(ctx->gen) != QOV_OK ? 1 : 0) != 0) {
        /* none of the failed intake's types stays behind to be agreed by a later request */
        QovDSDropTypesSince(static_cast<DSController*>(ns->dsController), before);
        r.failed = 1;
    } else if (GenInitDSReqs(ctx->gen, 1, 0) != QOV_OK) {
        r.failed = 1;
    }
    return r;
}

/* The output data-set types the Captains finish on -21; any other type is only acknowledged there. */
bool captainsWriteType(int32_t type) {
    switch (type) {
        case OSTREL_DS_ALLPRICE:
        case OSTREL_DS_INSTVALS:
        case OSTREL_DS_CASHFLOW:
        case OSTREL_DS_ALLMIT:
        case OSTREL_DS_SCENTRANS:
        case OSTREL_DS_OBJMSGDS:
        case OSTREL_DS_SIMVAL2: return true;
        default: return false;
    }
}

/*
** -21: one output data set from the Captains to the client (nothing when
** its type is not active), then every node's journals.
*/
OptResult optWriteDataSet(GenStepContext* ctx) {
    OptResult r{};
    int32_t type = 0, index = 0;
    relayInt(ctx, &type, &r.failed);
    relayInt(ctx, &index, &r.failed);
    const QovStatus st = captainsWriteType(type) ? GenSyncDSTypeFromCap(ctx->gen, type, index) : QOV_OK;
    const QovStatus relayed = journalsToClient(ctx->gen, 0);
    if (st != QOV_OK || relayed != QOV_OK) r.failed = 1;
    return r;
}

/* ---------------------------------------------------------------- -31 */

constexpr int32_t kClassInfoPiece = 1000; /* values a Captain sends in one piece */
constexpr int32_t kClassFilterRoom = 256; /* characters of a text filter */

/* The filter of a class-information request. */
struct ClassFilter {
    int32_t op = 0;              /* W: 0 none */
    double x1 = 0, x2 = 0;       /* numeric bounds */
    int32_t op2 = 0;             /* W2 */
    char text[kClassFilterRoom]; /* a text filter, upper-cased */
    int32_t length = 0;
};

bool numericPasses(int32_t op, double v, double x) {
    switch (op) {
        case 5: return v < x;
        case 6: return v > x;
        case 7: return v <= x;
        case 8: return v >= x;
        default: return false;
    }
}

/* Whether a level's value passes the filter (flags bit 4: a missing number never does). */
bool classValuePasses(const ClassFilter& f, const GqClassVar& cv, const uint8_t* value, int32_t flags) {
    if (cv.numeric != 0) {
        double v = 0;
        memcpy(&v, value, 8);
        if (v != v) return (flags & 4) == 0;
        return numericPasses(f.op, v, f.x1) && (f.op2 == 0 || numericPasses(f.op2, v, f.x2));
    }
    int32_t n = cv.length;
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == 0)) --n;
    if (n < f.length) return false;
    auto same = [&](int32_t at) {
        for (int32_t i = 0; i < f.length; ++i)
            if (toupper(value[at + i]) != static_cast<unsigned char>(f.text[i])) return false;
        return true;
    };
    switch (f.op) {
        case 1: return n == f.length && same(0);
        case 2: return same(0);
        case 3: return same(n - f.length);
        default:
            for (int32_t at = 0; at + f.length <= n; ++at)
                if (same(at)) return true;
            return false;
    }
}

/*
** The values and counts of class variable V from every Captain in rank
** order into the level dictionary (each Captain is sent V, answers its
** count, then pieces of counts and values); without room for a piece
** every Captain is sent -1 and the values already known answer. The
** cursor starts at the first value.
*/
void gatherClassValues(GenStepContext* ctx, int32_t V, int32_t scope) {
    NodeState* ns = nodeOf(ctx);
    GenCCVarLevels& lv = ctx->levels;
    int32_t words[3] = {V, scope, 0};
    for (int32_t& w : words) bcastInt(&w);
    const int32_t len = ctx->classVars[V].length;
    QOVPool* pool = ns->base.pool;
    auto* counts = static_cast<int32_t*>(poolAllocRaw(pool, 2 * 4 * static_cast<uint64_t>(kClassInfoPiece)));
    auto* values = static_cast<uint8_t*>(poolAllocRaw(pool, static_cast<uint64_t>(len) * kClassInfoPiece));
    for (int32_t r = 0; r < ns->captains; ++r) {
        if (counts == nullptr || values == nullptr) {
            ostrelSendInt(-1, r);
            continue;
        }
        ostrelSendInt(V, r);
        int32_t O = 0;
        ostrelRecvInt(&O, r);
        for (int32_t done = 0; done < O;) {
            const int32_t piece = O - done < kClassInfoPiece ? O - done : kClassInfoPiece;
            ostrel_MPI_Recv(counts, piece, tbl()->typeInt32, r, 0, tbl()->commWorld, nullptr);
            ostrel_MPI_Recv(counts + kClassInfoPiece, piece, tbl()->typeInt32, r, 0, tbl()->commWorld, nullptr);
            ostrel_MPI_Recv(values, static_cast<int64_t>(piece) * len, tbl()->typeChar, r, 0, tbl()->commWorld,
                            nullptr);
            for (int32_t i = 0; i < piece; ++i)
                qovrskgccLevel(&lv, V, values + static_cast<int64_t>(i) * len, counts[i], counts[kClassInfoPiece + i]);
            done += piece;
        }
    }
    poolFree(pool, counts);
    poolFree(pool, values);
    lv.cursor[V] = lv.trees[V] != nullptr ? static_cast<GenCCLevelNode*>(lv.avl->first(lv.trees[V])) : nullptr;
}

/* One entry of the answer: the two counts, then the value unless only the counts are asked for. */
void writeClassEntry(GenStepContext* ctx, const GenCCLevelNode* n, int32_t len, int32_t flags) {
    writeInt(ctx, n->first);
    writeInt(ctx, n->second);
    if ((flags & 1) == 0) QOVWriteToClient(nodeOf(ctx)->client, n->value, len);
}

/*
** -31: the distinct values of a class variable with their counts. The
** values are gathered from the Captains once per variable and scope; the
** answer is a window of them from the S-th on (at most M, all the rest
** when M < 1), or, with a filter, the first M of those that match. A variable outside
** the class variables, or a text filter over its room, is read whole and
** fails the option after the Captains are told there is nothing to send.
*/
OptResult GenOptClassInfo(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t V = 0, scope = 0, flags = 0, S = 0, M = 0;
    for (int32_t* v : {&V, &scope, &flags, &S, &M})
        if (readInt(ctx, v) != QOV_OK) r.failed = 1;
    if (S < 1) S = 1;
    const bool known = r.failed == 0 && V >= 0 && V < ctx->classCount && ctx->classVars != nullptr;
    const bool numeric = known && ctx->classVars[V].numeric != 0;
    ClassFilter f;
    if (readInt(ctx, &f.op) != QOV_OK) r.failed = 1;
    if (f.op != 0 && numeric) {
        if (readDouble(ctx, &f.x1) != QOV_OK || readInt(ctx, &f.op2) != QOV_OK) r.failed = 1;
        if (f.op2 != 0 && readDouble(ctx, &f.x2) != QOV_OK) r.failed = 1;
    } else if (f.op != 0) {
        int32_t L = 0;
        if (readInt(ctx, &L) != QOV_OK) r.failed = 1;
        if (L > kClassFilterRoom || L < 0) {
            if (L > 0) readChars(ctx, nullptr, L);
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"A class-value filter of %d characters is longer than %d.", 0, L, kClassFilterRoom);
            r.failed = 1;
        } else if (L > 0 && readChars(ctx, f.text, L) != QOV_OK) {
            r.failed = 1;
        }
        f.length = L > 0 && L <= kClassFilterRoom ? L : 0;
        for (int32_t i = 0; i < f.length; ++i)
            f.text[i] = static_cast<char>(toupper(static_cast<unsigned char>(f.text[i])));
    }
    if (!known && r.failed == 0 && ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"Class information was asked for class variable %d of %d.", 0, V,
                         ctx->classCount);
    int32_t none = -1;
    if (!known || r.failed != 0 || !GqLevelDictionary(ctx, -1)) {
        bcastInt(&none);
        r.failed = 1;
        return r;
    }
    GenCCVarLevels& lv = ctx->levels;
    if ((flags & 2) != 0) {
        qovrskgccCleanTallies(&lv, V);
        lv.cursor[V] = nullptr;
        writeInt(ctx, 0);
        writeInt(ctx, 0);
        bcastInt(&none);
        return r;
    }
    if (scope != lv.kept) {
        qovrskgccClean(&lv);
        if (!GqLevelDictionary(ctx, scope)) {
            bcastInt(&none);
            r.failed = 1;
            return r;
        }
        qovrskgccCleanTallies(&lv, V);
        gatherClassValues(ctx, V, scope);
    } else if (lv.cursor[V] != nullptr) {
        bcastInt(&none);
    } else {
        gatherClassValues(ctx, V, scope);
    }

    /* the answer */
    const int32_t D = qovrskgccLevelNum(&lv, V);
    const int32_t len = ctx->classVars[V].length;
    /* the window never reaches past the last value: the client reads exactly E entries */
    int32_t E = M >= 1 && M < D - S + 1 ? M : D - S + 1;
    if (E < 0) E = 0;
    QoveavlTree* tree = lv.trees[V];
    auto* first = tree != nullptr ? static_cast<GenCCLevelNode*>(lv.avl->first(tree)) : nullptr;
    auto writeBounds = [&] {
        if (!numeric) return;
        uint64_t bits = 0xFFFFFE0000000000ull;
        double low = 0, high = 0;
        memcpy(&low, &bits, 8);
        high = low;
        const GenCCLevelNode* lo = first;
        if (lo != nullptr) {
            double v = 0;
            memcpy(&v, lo->value, 8);
            if (v != v && lv.avl->next(const_cast<GenCCLevelNode*>(lo)) != nullptr)
                lo = static_cast<const GenCCLevelNode*>(lv.avl->next(const_cast<GenCCLevelNode*>(lo)));
            memcpy(&low, lo->value, 8);
            memcpy(&high, static_cast<const GenCCLevelNode*>(lv.avl->last(tree))->value, 8);
        }
        QOVWriteToClient(ns->client, &low, 8);
        QOVWriteToClient(ns->client, &high, 8);
    };
    if (f.op == 0) {
        writeInt(ctx, D);
        writeInt(ctx, E);
        writeBounds();
        /* the window from the S-th value on; the cursor is left past the last one written */
        GenCCLevelNode* n = first;
        for (int32_t at = 1; n != nullptr && at < S; ++at) n = static_cast<GenCCLevelNode*>(lv.avl->next(n));
        for (int32_t k = 0; n != nullptr && k < E; ++k) {
            writeClassEntry(ctx, n, len, flags);
            n = static_cast<GenCCLevelNode*>(lv.avl->next(n));
        }
        lv.cursor[V] = n != nullptr ? n : first;
        return r;
    }
    writeInt(ctx, -1);
    writeInt(ctx, -1);
    writeBounds();
    const GqClassVar& cv = ctx->classVars[V];
    int32_t matched = 0;
    bool more = false;
    for (GenCCLevelNode* n = first; n != nullptr; n = static_cast<GenCCLevelNode*>(lv.avl->next(n))) {
        if (!classValuePasses(f, cv, n->value, flags)) continue;
        if (matched == E) {
            more = true;
            break;
        }
        writeClassEntry(ctx, n, len, flags);
        ++matched;
    }
    writeInt(ctx, more ? -2 : -1);
    return r;
}

/* A count read and broadcast; one below 0 or beyond the list bound goes out as 0 and fails the option. */
void relayCount(GenStepContext* ctx, int32_t* n, int32_t* failed) {
    if (readInt(ctx, n) != QOV_OK || *n < 0 || *n > kMaxOptionList) {
        *n = 0;
        *failed = 1;
    }
    bcastInt(n);
}

/* n characters read and broadcast as they are (a failed read broadcasts blanks and fails the option). */
void relayChars(GenStepContext* ctx, char* buf, int64_t n, int64_t sent, int32_t* failed) {
    if (readChars(ctx, buf, n) != QOV_OK) {
        memset(buf, ' ', static_cast<size_t>(n));
        *failed = 1;
    }
    bcastBytes(buf, sent, tbl()->typeChar);
}

/* n doubles read and broadcast in one piece (buf holds n). */
void relayDoubles(GenStepContext* ctx, double* buf, int64_t n, int32_t* failed) {
    for (int64_t i = 0; i < n; ++i)
        if (readDouble(ctx, &buf[i]) != QOV_OK) {
            buf[i] = 0;
            *failed = 1;
        }
    if (n > 0) bcastBytes(buf, n, tbl()->typeDouble);
}

}  // namespace

namespace ostrelgq_internal {

/*
** -1: new scenarios, their descriptions read from the client and relayed
** to the Captains item by item. A scenario that announces more states
** than the header's largest count is relayed as a scenario of -1 states
** (nothing of its states moves), fails the option and so ends the session.
*/
OptResult optAddScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    GridFunctionSlots* t = tbl();
    *force = 1;
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    if (ns->options.runType == OSTREL_TASK_DISTRIBUTE && n == 0) return r;
    auto* counts = static_cast<int32_t*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(n) * 4));
    if (ostrelCapAndGenSync(ns->ownRank, counts == nullptr ? 1 : 0) != 0) {
        writeInt(ctx, OSTREL_W_NOMEM);
        poolFree(ns->base.pool, counts);
        r.st = GQ_S_NOMEM;
        return r;
    }
    writeInt(ctx, OSTREL_W_OK);
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        relayInt(ctx, &counts[i], &r.failed);
        if (counts[i] > largest) largest = counts[i];
    }
    int32_t total = 0;
    relayInt(ctx, &total, &r.failed);
    const int32_t H = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    const int64_t stateDoubles = static_cast<int64_t>(largest > 0 ? largest : 0) * H;
    auto* states = static_cast<double*>(
        poolAllocRaw(ns->base.pool, static_cast<uint64_t>(stateDoubles > 0 ? stateDoubles : 1) * 8));
    auto* flags = static_cast<char*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(H > 0 ? H : 1)));
    /* the Captains' runtimes make their records here; the General's answer is their sum */
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, states == nullptr || flags == nullptr ? 1 : 0);
    writeInt(ctx, sum != 0 ? OSTREL_W_NOMEM : OSTREL_W_OK);
    if (sum != 0) {
        poolFree(ns->base.pool, states);
        poolFree(ns->base.pool, flags);
        poolFree(ns->base.pool, counts);
        /* a Captain that found its results cube damaged says so in the sum: the client hears the same 8810 */
        if (sum >= GQ_VOTE_DAMAGED_CUBE) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The scenarios cannot be added: the results cube is damaged.", 0);
            r.st = GQ_S_FAILED;
        } else {
            r.st = GQ_S_NOMEM;
        }
        return r;
    }
    ctx->stats.stateCount = total + ctx->stressFixedStates;
    ctx->addedScenarios += n;
    for (int32_t i = 0; i < n; ++i) {
        int32_t K = 0;
        if (readInt(ctx, &K) != QOV_OK) r.failed = 1;
        const bool fits = K >= 0 && K <= largest;
        if (!fits || K != counts[i]) r.failed = 1;
        int32_t sent = fits ? K : -1;
        bcastInt(&sent);
        /* a scenario that does not fit ends the session: nothing more of it is read */
        const int64_t k = fits ? K : 0;
        for (int64_t j = 0; j < k; ++j) {
            int32_t h = 0;
            relayInt(ctx, &h, &r.failed);
        }
        int32_t interval[12] = {};
        for (int32_t& w : interval)
            if (fits && readInt(ctx, &w) != QOV_OK) r.failed = 1;
        bcastBytes(interval, 48, t->typeByte);
        int32_t settings[2] = {};
        for (int32_t& w : settings) {
            if (fits && readInt(ctx, &w) != QOV_OK) r.failed = 1;
            bcastInt(&w);
        }
        relayDoubles(ctx, states, k * H, &r.failed);
        char text[33];
        for (int32_t x = 0; x < 7; ++x) {
            text[32] = '\0';
            if (fits) relayChars(ctx, text, 32, 33, &r.failed);
            else {
                memset(text, 0, sizeof text);
                bcastBytes(text, 33, t->typeChar);
            }
        }
        if (fits && H > 0 && readChars(ctx, flags, H) != QOV_OK) r.failed = 1;
        if (H > 0) bcastBytes(flags, H, t->typeByte);
    }
    poolFree(ns->base.pool, states);
    poolFree(ns->base.pool, flags);
    poolFree(ns->base.pool, counts);
    return r;
}

}  // namespace ostrelgq_internal

namespace {

/*
** The Captains' replies to a filter: one int32 from every Captain in rank
** order; the base Captain's (by position every Captain's) are summed, a
** negative one is kept (the last wins). The client gets the negative reply
** when there was one, else the sum; the General's levels of the sets'
** values go, as the filter changes them. Out of memory when the value
** written is negative.
*/
OptResult captainReplies(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int64_t sum = 0;
    int32_t negative = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        int32_t v = -1;
        if (ostrelRecvInt(&v, c) != QOV_OK) v = -1;
        if (v < 0) negative = v;
        else if (GqByPosition(ctx) || c == ns->baseCaptain) sum += v;
    }
    const int32_t value = negative < 0 ? negative : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
    writeInt(ctx, value);
    qovrskgccClean(&ctx->levels);
    if (value < 0) r.st = GQ_S_NOMEM;
    return r;
}

/* A 64-bit FNV-1a hash of what an option relayed, continued from h. */
uint64_t hashBytes(uint64_t h, const void* p, int64_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (int64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

/*
** -8, -10: a level filter of the class variables: the entry count, the
** cube and the all-cubes word; the entries' four lists (class variables,
** value counts, byte lengths, keep flags); then each entry's values, those
** of a numeric class variable as doubles, the others as characters,
** relayed; then the Captains' replies. An entry whose sizes are out of
** bounds, or whose numbers do not fill its bytes, goes out without values
** (its values drained) and fails the option. A filter that differs from
** the one held for its tag forces a new query and a new portfolio pass.
*/
OptResult optLevelFilter(GenStepContext* ctx, int32_t tag, int32_t* force, int32_t* top) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t n = 0, cube = 0, all = 0;
    if (readInt(ctx, &n) != QOV_OK || n < 0 || n > kMaxOptionList) {
        n = 0;
        r.failed = 1;
    }
    /* the four lists and, fifth, the byte lengths the client sends */
    auto* lists = n > 0 ? static_cast<int32_t*>(poolAlloc(pool, 20 * static_cast<uint64_t>(n))) : nullptr;
    if (n > 0 && lists == nullptr) {
        /* the entries cannot be held: none goes out */
        n = 0;
        r.st = GQ_S_NOMEM;
    }
    bcastInt(&n);
    relayInt(ctx, &cube, &r.failed);
    relayInt(ctx, &all, &r.failed);
    const int32_t head[3] = {n, cube, all};
    uint64_t h = hashBytes(0xCBF29CE484222325ull, head, sizeof head);
    int64_t relayed = sizeof head;
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(n); ++i)
        if (readInt(ctx, &lists[i]) != QOV_OK) r.failed = 1;
    int32_t* vars = lists;
    int32_t* counts = lists + n;
    int32_t* bytes = lists + 2 * static_cast<int64_t>(n);
    int32_t* sent = lists + 4 * static_cast<int64_t>(n);
    auto numericVar = [&](int32_t v) { return v >= 0 && v < ctx->classCount && ctx->classVars[v].numeric != 0; };
    int64_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const bool numeric = numericVar(vars[i]);
        sent[i] = bytes[i];
        if (bytes[i] < 0 || bytes[i] > kMaxOptionList || counts[i] < 0 || counts[i] > kMaxOptionList ||
            (numeric && bytes[i] >= 1 && static_cast<int64_t>(bytes[i]) != 8 * static_cast<int64_t>(counts[i]))) {
            r.failed = 1;
            bytes[i] = counts[i] = 0;
        }
        if (bytes[i] > largest) largest = bytes[i];
    }
    /* one block for the largest entry's values; without it no entry carries values */
    uint8_t* values = largest > 0 ? static_cast<uint8_t*>(poolAllocRaw(pool, static_cast<uint64_t>(largest))) : nullptr;
    if (largest > 0 && values == nullptr) {
        r.st = GQ_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) bytes[i] = counts[i] = 0;
    }
    for (int32_t k = 0; k < 4 && n > 0; ++k) {
        bcastBytes(lists + static_cast<int64_t>(k) * n, n, tbl()->typeInt32);
        h = hashBytes(h, lists + static_cast<int64_t>(k) * n, 4 * static_cast<int64_t>(n));
        relayed += 4 * static_cast<int64_t>(n);
    }
    for (int32_t i = 0; i < n; ++i) {
        const bool numeric = numericVar(vars[i]);
        const int64_t items = bytes[i] >= 1 ? (numeric ? counts[i] : bytes[i]) : 0;
        bool readOk = true;
        if (items > 0) {
            if (numeric) {
                for (int64_t j = 0; j < items && readOk; ++j)
                    readOk = readDouble(ctx, reinterpret_cast<double*>(values) + j) == QOV_OK;
            } else {
                readOk = readChars(ctx, values, items) == QOV_OK;
            }
            bcastBytes(values, items, numeric ? tbl()->typeDouble : tbl()->typeChar);
            h = hashBytes(h, values, bytes[i]);
            relayed += bytes[i];
        } else if (sent[i] > 0 && sent[i] <= kMaxOptionList) {
            /* an entry that goes out without values: what the client sent for it is drained */
            readOk = readChars(ctx, nullptr, sent[i]) == QOV_OK;
        }
        if (!readOk) r.failed = 1;
    }
    poolFree(pool, values);
    poolFree(pool, lists);
    const int32_t slot = tag == -8 ? 0 : 1;
    if (relayed != ctx->filterBytes[slot] || h != ctx->filterHash[slot]) {
        ctx->filterHash[slot] = h;
        ctx->filterBytes[slot] = relayed;
        *force = *top = 1;
    }
    /* every Captain answers, whatever this node's own failure */
    const OptResult replies = captainReplies(ctx);
    if (r.st == QOV_OK) r.st = replies.st;
    return r;
}

/*
** -11: the WHERE clause: its length and, when positive, its text, then the
** cube and the all-cubes word, relayed; then the Captains' replies. A text
** that differs from the one held, or clears it, forces a new query and a
** new portfolio pass. A text that cannot be held goes out as length 0 and
** fails the option.
*/
OptResult optWhere(GenStepContext* ctx, int32_t* force, int32_t* top) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    QOVPool* pool = ns->base.pool;
    int32_t L = 0;
    if (readInt(ctx, &L) != QOV_OK || L > kMaxOptionList) {
        L = 0;
        r.failed = 1;
    }
    char* text = L > 0 ? static_cast<char*>(poolAllocRaw(pool, static_cast<uint64_t>(L) + 1)) : nullptr;
    int32_t sent = text != nullptr ? L : 0;
    if (L > 0 && text == nullptr) {
        /* the text cannot be held: it is drained and goes out as length 0 */
        readChars(ctx, nullptr, L);
        r.failed = 1;
    }
    bcastInt(&sent);
    if (sent > 0) {
        relayChars(ctx, text, sent, sent, &r.failed);
        text[sent] = 0;
    }
    int32_t cube = 0, all = 0;
    relayInt(ctx, &cube, &r.failed);
    relayInt(ctx, &all, &r.failed);
    const bool same =
        sent == ctx->whereLength && (sent == 0 || memcmp(text, ctx->whereText, static_cast<size_t>(sent)) == 0);
    if (!same) {
        *force = *top = 1;
        poolFree(pool, ctx->whereText);
        ctx->whereText = text;
        ctx->whereLength = sent;
    } else {
        poolFree(pool, text);
    }
    const OptResult replies = captainReplies(ctx);
    if (replies.st != QOV_OK) r.st = replies.st;
    return r;
}

/*
** A client text relayed to the Captains: its length from the client, then
** the text, into a buffer kept from one text to the next; one too long or
** without room goes out as length 0 and fails the option.
*/
struct TextRelay {
    char* text = nullptr;
    int64_t capacity = 0;
};

void relayText(GenStepContext* ctx, NodeState* ns, TextRelay* t, int32_t* failed) {
    int32_t L = 0;
    if (readInt(ctx, &L) != QOV_OK) *failed = 1;
    if (L > t->capacity && L <= kMaxOptionList) {
        poolFree(ns->base.pool, t->text);
        t->text = static_cast<char*>(poolAllocRaw(ns->base.pool, static_cast<uint64_t>(L)));
        t->capacity = t->text != nullptr ? L : 0;
    }
    int32_t sent = L > 0 && L <= t->capacity ? L : 0;
    if (L > 0 && sent == 0) *failed = 1;
    bcastInt(&sent);
    if (sent > 0) relayChars(ctx, t->text, sent, sent, failed);
}

/* The n filter texts of a filter option, relayed one by one. */
void relayFilterTexts(GenStepContext* ctx, NodeState* ns, int32_t n, int32_t* failed) {
    TextRelay t;
    for (int32_t i = 0; i < n; ++i) relayText(ctx, ns, &t, failed);
    poolFree(ns->base.pool, t.text);
}

/*
** -14: a portfolio filter's mode word and pieces, relayed; then one count
** from every Captain, and to the client -1 when any was negative, else
** their sum. A piece that cannot be held goes out as length 0 and fails
** the option.
*/
OptResult optPortfolioFilter(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t m = 0, n = 0;
    relayInt(ctx, &m, &r.failed);
    relayCount(ctx, &n, &r.failed);
    relayFilterTexts(ctx, ns, n, &r.failed);
    int64_t sum = 0;
    bool negative = false;
    for (int32_t c = 0; c < ns->captains; ++c) {
        int32_t v = -1;
        if (ostrelRecvInt(&v, c) != QOV_OK || v < 0) negative = true;
        else sum += v;
    }
    writeInt(ctx, negative ? -1 : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum));
    return r;
}

/*
** -30: the filters of the overlap check relayed as read; the Captains'
** counts to the client (a negative one, the last such, in place of their
** sum), then from every Captain with a positive count its positions: 256
** characters and N membership bytes each. After a negative count the
** client reads no positions, so the others are received and dropped.
*/
OptResult optFilterOverlap(GenStepContext* ctx) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    relayFilterTexts(ctx, ns, n, &r.failed);
    auto* counts =
        static_cast<int32_t*>(poolAlloc(ns->base.pool, 4 * static_cast<uint64_t>(ns->captains > 0 ? ns->captains : 1)));
    auto* record = static_cast<char*>(poolAllocRaw(ns->base.pool, 256 + static_cast<uint64_t>(n)));
    if (counts == nullptr || record == nullptr) {
        poolFree(ns->base.pool, counts);
        poolFree(ns->base.pool, record);
        r.st = GQ_S_NOMEM;
        return r;
    }
    int64_t sum = 0;
    int32_t negative = 0;
    for (int32_t c = 0; c < ns->captains; ++c) {
        counts[c] = -1;
        if (ostrelRecvInt(&counts[c], c) != QOV_OK) {
            counts[c] = 0;
            r.failed = 1;
        }
        if (counts[c] < 0) negative = counts[c];
        else sum += counts[c];
    }
    writeInt(ctx, negative != 0 ? negative : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum));
    const GridFunctionSlots* g = tbl();
    for (int32_t c = 0; c < ns->captains; ++c)
        for (int32_t k = 0; k < counts[c]; ++k) {
            if (ostrel_MPI_Recv(record, 256, g->typeChar, c, 0, g->commWorld, nullptr) != QOV_OK ||
                ostrel_MPI_Recv(record + 256, n, g->typeByte, c, 0, g->commWorld, nullptr) != QOV_OK)
                r.failed = 1;
            if (negative == 0) QOVWriteToClient(ns->client, record, 256 + static_cast<int64_t>(n));
        }
    poolFree(ns->base.pool, counts);
    poolFree(ns->base.pool, record);
    return r;
}

/* -16: the perturbation scenarios of position variables, relayed item by item. */
OptResult optPerturbations(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t scenarios = 0;
    relayCount(ctx, &scenarios, &r.failed);
    char name[32];
    TextRelay texts;
    for (int32_t i = 0; i < scenarios; ++i) {
        relayChars(ctx, name, 32, 32, &r.failed);
        relayChars(ctx, name, 32, 32, &r.failed);
        int32_t count = 0;
        relayCount(ctx, &count, &r.failed);
        for (int32_t j = 0; j < count; ++j) {
            int32_t a = 0, b = 0, c = 0, e = 0;
            double d[3] = {};
            relayInt(ctx, &a, &r.failed);
            relayInt(ctx, &b, &r.failed);
            relayDoubles(ctx, d, 3, &r.failed);
            relayText(ctx, ns, &texts, &r.failed);
            relayInt(ctx, &c, &r.failed);
            relayText(ctx, ns, &texts, &r.failed);
            relayInt(ctx, &e, &r.failed);
        }
    }
    poolFree(ns->base.pool, texts.text);
    return r;
}

/*
** -18: the active scenarios, then the base Captain's progress relayed to
** the client: -1 and 0 go on, -2 ends the exchange with a sum of all
** nodes, and any other word S is a total whose counts T follow, each with
** the nodes' journals, until T equals S.
*/
OptResult optActiveScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    *force = 1;
    int32_t n = 0;
    if (readInt(ctx, &n) != QOV_OK || n > kMaxOptionList) {
        n = 0;
        r.failed = 1;
    }
    bcastInt(&n); /* a negative count activates every scenario */
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    for (;;) {
        int32_t S = 0;
        if (ostrelRecvInt(&S, ns->baseCaptain) != QOV_OK) {
            r.failed = 1;
            return r;
        }
        writeInt(ctx, S);
        if (S == -1 || S == 0) continue;
        if (S == -2) break;
        int32_t T = 0;
        do {
            if (ostrelRecvInt(&T, ns->baseCaptain) != QOV_OK) {
                r.failed = 1;
                return r;
            }
            writeInt(ctx, T);
            if (journalsToClient(ctx->gen, 0) != QOV_OK) r.failed = 1;
        } while (T != S);
    }
    /* the pricing's verdict of every node; the client reads 8806 only when it held everywhere */
    if (ostrelCapAndGenSync(ns->ownRank, r.failed) != 0) {
        r.failed = 1;
        return r;
    }
    writeInt(ctx, OSTREL_W_OK);
    /* once per run: the Captains' summed balances of the states just priced, after the client's 8806 */
    if ((ns->options.modeFlags & OSTREL_MODE_TMX_BALANCE) != 0) {
        ns->options.modeFlags &= ~OSTREL_MODE_TMX_BALANCE;
        if (GenSendTmxBalanceData(ctx->gen) != QOV_OK) r.failed = 1;
    }
    return r;
}

/*
** -2: the scenario states of the base Captain relayed to the client: the
** bytes B of one state vector and the count M as they come, then the M
** vectors through the state writes, ended as one set. Without room for a
** vector the client is told 0 bytes and the Captain's vectors are taken
** and dropped.
*/
OptResult optScenarioStates(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    NodeState* ns = nodeOf(ctx);
    GridFunctionSlots* t = ostrelTable();
    *force = 1;
    int32_t B = 0, M = 0;
    if (ostrelRecvInt(&B, ns->baseCaptain) != QOV_OK || ostrelRecvInt(&M, ns->baseCaptain) != QOV_OK || B < 0 ||
        B % 8 != 0 || M < 0) {
        writeInt(ctx, 0);
        r.failed = 1;
        return r;
    }
    auto* vector = B > 0 ? static_cast<double*>(poolAlloc(ns->base.pool, static_cast<uint64_t>(B))) : nullptr;
    if (B > 0 && vector == nullptr) r.st = GQ_S_NOMEM;
    writeInt(ctx, vector != nullptr ? B : 0);
    if (vector != nullptr) writeInt(ctx, M);
    QovStatus moved = QOV_OK;
    for (int32_t i = 0; i < M && B > 0; ++i) {
        qovrSendRecvBcast(vector, B / 8, t->typeDouble, ns->baseCaptain, ns->ownRank, t->commWorld, ns->ownRank,
                          &moved);
        if (vector != nullptr && moved == QOV_OK && t->clientWrite2(ns->client, vector, B) != QOV_OK) r.failed = 1;
    }
    if (moved != QOV_OK) r.failed = 1;
    if (vector != nullptr && t->clientEndSet != nullptr && t->clientEndSet(ns->client) != QOV_OK) r.failed = 1;
    poolFree(ns->base.pool, vector);
    return r;
}

/*
** -24: the scenarios to delete, relayed; then the client's new count of
** added states, which the statistics take with the fixed ones.
*/
OptResult optDeleteScenarios(GenStepContext* ctx, int32_t* force) {
    OptResult r{};
    *force = 1;
    int32_t n = 0;
    relayCount(ctx, &n, &r.failed);
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        relayInt(ctx, &v, &r.failed);
    }
    int32_t states = 0;
    if (readInt(ctx, &states) != QOV_OK) r.failed = 1;
    ctx->stats.stateCount = states + ctx->stressFixedStates;
    ctx->addedScenarios = n >= ctx->addedScenarios ? 0 : ctx->addedScenarios - (n > 0 ? n : 0);
    return r;
}

OptResult handleTag(GenStepContext* ctx, int32_t tag, int32_t* force, int32_t* top) {
    switch (tag) {
        case -3:
        case -23: return optRelayOnly(ctx);
        case -4: return optPercentile(ctx, force, top);
        case -5: return optAlpha(ctx, force, top);
        case -6: return optEvt(ctx, force);
        case -7: return optSetting(ctx, &ctx->plSwitch, force, top);
        case -12: return optSetting(ctx, &ctx->nrfim, force, nullptr);
        case -1: return optAddScenarios(ctx, force);
        case -2: return optScenarioStates(ctx, force);
        case -15: return optInstSelection(ctx, force);
        case -8:
        case -10: return optLevelFilter(ctx, tag, force, top);
        case -11: return optWhere(ctx, force, top);
        case -14: return optPortfolioFilter(ctx, force);
        case -30: return optFilterOverlap(ctx);
        case -16: return optPerturbations(ctx, force);
        case -18: return optActiveScenarios(ctx, force);
        case -24: return optDeleteScenarios(ctx, force);
        case -17: {
            OptResult r{};
            r.st = GqOptColumnInfo(ctx, &r.failed, force);
            return r;
        }
        case -19: {
            OptResult r{};
            r.st = fetchPortCols(ctx, &r.failed);
            return r;
        }
        case -26:
        case -27:
        case -28:
        case -29: {
            OptResult r{};
            r.st = GqOptComputedColumns(ctx, tag, &r.failed, force);
            return r;
        }
        case -13: {
            OptResult r{};
            r.st = GqOptSensitivity(ctx, &r.failed);
            return r;
        }
        case -32: return optSelection(ctx, force);
        case -35: ctx->noRows = 1; return {};
        case -42: ctx->noRows = 0; return {};
        case -36: ctx->flag36 = 1; return {};
        case -38: ctx->flag38 = 1; return {};
        case -41: ctx->flag41 = 1; return {};
        case -37: return optSetting(ctx, &ctx->dnVectors, nullptr, nullptr);
        case -39: return optHierarchy(ctx, force);
        case -40: return optScenariosOut(ctx);
        case -20: return optDataSetRequests(ctx);
        case -21: return optWriteDataSet(ctx);
        case -31: return GenOptClassInfo(ctx);
        case -33: return {QOV_OK, GenOptPersistResults(ctx->gen) != QOV_OK ? 1 : 0};
        default: return {};
    }
}

}  // namespace

QovStatus GenCheckQueryOpts(GenStepContext* ctx, int32_t* followWord, int32_t* forceNewQuery, int32_t* resetTopLevel) {
    NodeState* ns = nodeOf(ctx);
    for (;;) {
        int32_t word = 0;
        if (readInt(ctx, &word) != QOV_OK) {
            /* the client is gone: the Captains learn it through the failed sum */
            int32_t zero = 0;
            bcastInt(&zero);
            ostrelCapAndGenSync(ns->ownRank, 1);
            return TWVS1_CONTROLLED_STOP;
        }
        if (word > 0) word = -9;
        *followWord = word;
        const bool end = isEndWord(word);
        int32_t sent = word;
        bcastInt(&sent);
        OptResult r{};
        if (!end) r = handleTag(ctx, word, forceNewQuery, resetTopLevel);
        /* out of memory still meets the option's sum, so that every node leaves the session together */
        if (r.st == GQ_S_NOMEM) journalStatus(ns, QOV_LVL_ERROR, 2);
        if (ostrelCapAndGenSync(ns->ownRank, r.failed != 0 || r.st != QOV_OK ? 1 : 0) != 0)
            return TWVS1_CONTROLLED_STOP;
        if (end) {
            if (word != 0) *followWord = -9;
            return QOV_OK;
        }
    }
}
