/*
** Test fixture of the pricing core: a kernel, a Captain's node state and
** options, a compute object over them, and a kernel whose n-th creation of
** one kind of object fails.
*/
#pragma once

#include <cwchar>
#include <string>

#include "grid/pricing/qovrsk.h"
#include "qovext.h"
#include "testkit.h"

namespace qovrsktest {

/* A compute object of T threads, K risk factors and state width W, not yet set up. */
struct Core {
    qovt::Kernel k;
    NodeState ns{};
    OSTREL_OPTIONS o{};
    CubeCtx cubes[2]{};
    QovrskPrivate q{};
    QOVHandle* previous = Exported_QOVHandle;
    explicit Core(int32_t T, int32_t K = 9, int32_t W = 16) {
        Exported_QOVHandle = k.h;
        o.threadsPerNode = T;
        o.marketRowWidth = W;
        ns.options = o;
        q.node = &ns;
        q.shape.riskFactors = K;
        q.shape.horizons = 1;
        q.shape.cubeCount = 1;
        q.shape.expectedPositions = -1;
        q.gridThreadCount = T;
        q.cubes = cubes;
    }
    QovStatus start() { return SetQovrskPrivate(&q, &o); }
    ~Core() {
        Exported_QOVHandle = k.h;
        CleanQovrsk(&q);
        if (ns.utilExt != nullptr) k.h->qovExtensionRelease(k.h, ns.utilExt);
        Exported_QOVHandle = previous;
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};

/* Line i of journal j as text ("" when there is none). */
inline std::wstring journalLine(QOVJournal* j, int64_t i) {
    int32_t level = 0;
    const QOVChar* text = nullptr;
    int64_t len = 0;
    if (j == nullptr || j->lineAt(j, i, &level, &text, &len) != QOV_OK || text == nullptr) return {};
    return std::wstring(text, static_cast<size_t>(len));
}

/* Kinds of kernel objects the set-up creates, and the call of each that fails. */
enum Creation { EVENT, JOURNAL, POOL, THREAD, EXTENSION };
struct Failure {
    Creation what;
    int32_t call;
};
inline constexpr Failure kFailures[] = {
    {EVENT, 1}, {EVENT, 6}, {JOURNAL, 1}, {JOURNAL, 3}, {POOL, 1}, {POOL, 3},
    {THREAD, 1}, {THREAD, 3}, {EXTENSION, 1}, {EXTENSION, 2}, {EXTENSION, 3},
};
inline constexpr int32_t kCreationSteps = sizeof kFailures / sizeof kFailures[0];

/* While alive, the handle's creation of one kind fails at the given call; the others go through. */
struct FailingKernel {
    static inline QOVHandle* real = nullptr;
    static inline Failure failure{};
    static inline int32_t calls = 0;
    static inline decltype(QOVHandle::qovEventCreate) event = nullptr;
    static inline decltype(QOVHandle::qovJnlCreate) journal = nullptr;
    static inline decltype(QOVHandle::qovPoolCreate) pool = nullptr;
    static inline decltype(QOVHandle::qovThreadCreate) thread = nullptr;
    static inline decltype(QOVHandle::qovExtensionLoad) extension = nullptr;
    static bool fails(Creation c) { return failure.what == c && ++calls == failure.call; }

    FailingKernel(QOVHandle* h, int32_t step) {
        real = h;
        failure = kFailures[step];
        calls = 0;
        event = h->qovEventCreate;
        journal = h->qovJnlCreate;
        pool = h->qovPoolCreate;
        thread = h->qovThreadCreate;
        extension = h->qovExtensionLoad;
        h->qovEventCreate = [](QOVHandle* x, const QOVEventParams* p, QOVEvent** out) -> QovStatus {
            if (fails(EVENT)) return QOV_S_NOMEM;
            return event(x, p, out);
        };
        h->qovJnlCreate = [](QOVHandle* x, const QOVJournalParams* p, const QOVChar* n, QOVJournal** out) -> QovStatus {
            if (fails(JOURNAL)) return QOV_S_NOMEM;
            return journal(x, p, n, out);
        };
        h->qovPoolCreate = [](QOVHandle* x, const QOVPoolParams* p, const QOVChar* n, QOVJournal* j) -> QOVPool* {
            if (fails(POOL)) return nullptr;
            return pool(x, p, n, j);
        };
        h->qovThreadCreate = [](QOVHandle* x, const QOVThreadParams* p, const QOVChar* n, QOVThread** out) -> QovStatus {
            if (fails(THREAD)) return QOV_S_NOMEM;
            return thread(x, p, n, out);
        };
        h->qovExtensionLoad = [](QOVHandle* x, const QOVChar* n, int64_t l, QOVJournal* j, void* s) -> ExtensionRec* {
            if (fails(EXTENSION)) return nullptr;
            return extension(x, n, l, j, s);
        };
    }
    ~FailingKernel() {
        real->qovEventCreate = event;
        real->qovJnlCreate = journal;
        real->qovPoolCreate = pool;
        real->qovThreadCreate = thread;
        real->qovExtensionLoad = extension;
    }
};

/*
** Kind 19 in place of position pricing: the store on first use, a row of
** value(thread, row, element) (with mtm, the MTM row of the negated
** values), a pool that fails once when the row's index is failAt, the flush.
*/
inline QovStatus priceKnownRow(ThreadCtx* t, double (*value)(int32_t, int32_t, int64_t), int32_t failAt, bool mtm) {
    if (t->storeMode == STORE_NONE) {
        const QovStatus st = AllocatePricing(t);
        if (st != QOV_OK) return st;
    }
    const int64_t L = t->priceRowLength[0];
    for (int64_t e = 0; e < L; ++e) t->curPriceRow[e] = value(t->threadIndex, t->rowsPriced, e);
    for (int64_t e = 0; mtm && t->curMtmRow != nullptr && e < t->mtmRowLen; ++e)
        t->curMtmRow[e] = -value(t->threadIndex, t->rowsPriced, e);
    if (t->rowsPriced == failAt) qovh_pool_fail_after(t->pool, 1);
    return FlushPriceRow(t);
}

/*
** Value v at horizon 0 of node-local state s of position (row position of
** its threads' stores while they are in memory); false for a state no
** thread holds or a position not priced.
*/
inline bool storedPrice(const QovrskPrivate& q, int32_t position, int32_t s, int32_t v, double* out) {
    const int32_t V = q.shape.valuesPerHorizon;
    for (int32_t i = 0; q.threads != nullptr && i < q.threadCount; ++i) {
        const ThreadCtx* t = q.threads[i];
        if (s < t->firstState || s >= t->endState) continue;
        const double* row = v >= 0 && v < V && position < t->rowsPriced ? qovrskStoredRow(t, position) : nullptr;
        if (row == nullptr) return false;
        *out = row[static_cast<int64_t>(s - t->firstState) * V + v];
        return true;
    }
    return false;
}

/* A kernel whose netting pools fail their n-th allocation (0: never), or whose creation fails (n < 0). */
struct NetPoolFaults {
    static inline decltype(QOVHandle::qovPoolCreate) real = nullptr;
    static inline int64_t after = 0;
    QOVHandle* h;
    NetPoolFaults(QOVHandle* k, int64_t n) : h(k) {
        real = k->qovPoolCreate;
        after = n;
        k->qovPoolCreate = [](QOVHandle* x, const QOVPoolParams* p, const QOVChar* name, QOVJournal* j) -> QOVPool* {
            const bool net = name != nullptr && wcscmp(name, L"CtxNetPool") == 0;
            if (net && after < 0) return nullptr;
            QOVPool* pool = real(x, p, name, j);
            if (net && pool != nullptr && after > 0) qovh_pool_fail_after(pool, after);
            return pool;
        };
    }
    ~NetPoolFaults() { h->qovPoolCreate = real; }
};

}  // namespace qovrsktest
