/*
** The Captains' keyed lookup tables of the benchmarks: a table per key
** arrangement of each description, with its partial keys and roll-up rows,
** made from the rows this node holds; the root released, and the counts
** and joint list the other modules read. Step 27 and the node clean-up
** call these; the query look-ups (qovbench_query.cpp) read the tables.
*/
#include "grid/distribution/qovbench.h"

#include <cmath>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/ostrelgqpost.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "skmem.h"

#include "grid/distribution/qovbench_internal.h"

using namespace qovbench_internal;

/* ================================================ Lookup tables */

QovStatus setupAAFromTable(NodeState* ns, BenchmarkSetDesc* d) {
    // Builds the tables of one arrangement in three passes: this node's rows into the full and
    // partial tables, the user's totals swapped among the Captains, then the computed totals.
    // Failures are collected in failed instead of returned at once, because the Captains must go
    // through the same collective calls.
    BenchmarkRoot* root = ns->benchRoot;
    bool failed = false;
    const int32_t kc = d->keyCount;
    // The tables store pointers to the data set's rows, not copies, so those rows must stay in
    // place as long as the tables are used.
    d->full = newKeyTable(root, d, 0, d->rowLength);
    failed = d->full == nullptr;
    if (!failed && d->partialFlag != 0 && kc > 1) {
        // Entry i - 1 is keyed without the first i key columns, so three key columns need two
        // partial tables.
        d->partial = static_cast<QoveaaTable**>(rootAlloc(root, sizeof(QoveaaTable*) * static_cast<uint64_t>(kc - 1)));
        failed = d->partial == nullptr;
        for (int32_t i = 1; !failed && i < kc; ++i)
            failed = (d->partial[i - 1] = newKeyTable(root, d, i, d->rowLength)) == nullptr;
    }
    /* a single key column rolls up to the grand total too, so it gets its roll-up table */
    if (!failed && d->rollupFlag != 0 && d->partialFlag != 0 && kc >= 1) {
        failed = (d->rollup = newKeyTable(root, d, 0, d->rowLength)) == nullptr;
        if (!failed && kc > 1) {
            d->rollupPartial =
                static_cast<QoveaaTable**>(rootAlloc(root, sizeof(QoveaaTable*) * static_cast<uint64_t>(kc - 1)));
            failed = d->rollupPartial == nullptr;
            for (int32_t i = 1; !failed && i < kc; ++i)
                failed = (d->rollupPartial[i - 1] = newKeyTable(root, d, i, d->rowLength)) == nullptr;
        }
    }
    if (!failed && d->keyBuffer == nullptr) {
        d->keyBuffer = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(d->rowLength)));
        failed = d->keyBuffer == nullptr;
        if (!failed) memset(d->keyBuffer, ' ', static_cast<size_t>(d->rowLength));
        if (!failed && d->rollupFlag != 0) {
            uint8_t* total = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(d->rowLength)));
            failed = total == nullptr;
            if (!failed) memset(total, ' ', static_cast<size_t>(d->rowLength));
            // One total row serves this arrangement and those after it, up to and including the
            // first without the partial option; it collects the total markers of all their key
            // columns.
            for (BenchmarkSetDesc* e = d; !failed && e != nullptr; e = e->next) {
                for (int32_t j = 0; j < e->keyCount; ++j) writeTotal(total, keyVar(e, j));
                e->totalRow = total;
                if (e->partialFlag == 0) break;
            }
        }
    }
    /* the same on every Captain: the options decide, not what could be made here */
    const bool rolls = d->rollupFlag != 0 && d->partialFlag != 0 && kc >= 1;
    if (!failed && rolls) {
        QOVHandle* h = Exported_QOVHandle;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        d->rollupPool = h->qovPoolCreate(h, &pp, L"BmarkPoolRU", nullptr);
        // Holds the user's totals of all Captains, and only while the tables are built. It shares
        // its lifetime with the pool, which also carries the list nodes and the received rows.
        d->gathered = d->rollupPool != nullptr ? newKeyTable(root, d, 0, d->rowLength) : nullptr;
        failed = d->gathered == nullptr;
    }
    /* this node's rows: full key, partial keys (a second row makes a key ambiguous), user totals */
    const NameInfo* lastKey = kc > 0 ? &keyVar(d, kc - 1) : nullptr;
    auto* rowsCtl = static_cast<DSController*>(ns->dsController);
    DSBufIter* w = nullptr;
    if (QovDSBufIterInit(rowsCtl, BENCH_DS_TYPE, d->dataSet, &w) != QOV_OK) failed = true;
    d->rowCount = 0;
    for (const uint8_t* row = QOVDSBufIterGet(w); !failed && row != nullptr; row = QovDSBufIterNext(w)) {
        ++d->rowCount;
        if (d->full->insert(d->full, row, const_cast<uint8_t*>(row), 0) < 0) failed = true;
        for (int32_t i = 1; !failed && d->partial != nullptr && i < kc; ++i)
            failed = !insertOrAmbiguous(d->partial[i - 1], row, d->defaultRow);
        // Totals are formed from the last key column leftwards, so a total given by the user is
        // recognised by the marker in that last column.
        if (!failed && d->gathered != nullptr && lastKey != nullptr && holdsTotal(row, *lastKey)) {
            auto* n = static_cast<BenchRollupRow*>(
                d->rollupPool->alloc(d->rollupPool, sizeof(BenchRollupRow), QOV_ALLOC_ZERO));
            failed = n == nullptr;
            if (failed) break;
            n->mark = 1;
            n->row = row;
            (d->rollupTail != nullptr ? d->rollupTail->next : d->rollupHead) = n;
            d->rollupTail = n;
            ++d->ownRollupRows;
            failed = d->gathered->insert(d->gathered, row, const_cast<uint8_t*>(row), 0) < 0;
        }
    }
    QovDSBufIterRelease(rowsCtl, w);
    /* the Captains' user totals to every Captain, one Captain's turn after another */
    GridFunctionSlots* t = ostrelTable();
    const int32_t N = ns->captains;
    uint8_t* room = nullptr;
    if (rolls && N > 1) {
        // The Captains agree on failure before the first broadcast: either all enter the exchange
        // or none does, since one staying away would block the rest.
        if (captainsSum(ns, failed ? 1 : 0) != 0) {
            note(root, QOV_LVL_ERROR, kNoMemTable, tableText(d));
            destroyTables(d);
            return QOV_S_NOMEM;
        }
        d->totalRollupRows = captainsSum(ns, d->ownRollupRows);
        // Room for the other Captains' rows only. With 2 totals on the grid, 1 of them here, and a
        // row length of 24, that is 24 bytes.
        const int64_t others = static_cast<int64_t>(d->totalRollupRows - d->ownRollupRows) * d->rowLength;
        room = others > 0 ? static_cast<uint8_t*>(d->rollupPool->alloc(d->rollupPool, static_cast<uint64_t>(others), 0))
                          : nullptr;
        if (captainsSum(ns, others > 0 && room == nullptr ? 1 : 0) != 0) {
            note(root, QOV_LVL_ERROR, kNoMemTable, tableText(d));
            destroyTables(d);
            return QOV_S_NOMEM;
        }
        int64_t used = 0;
        for (int32_t r = 0; r < N; ++r) {
            if (r == ns->ownRank) {
                for (BenchRollupRow* n = d->rollupHead; n != nullptr; n = n->next) {
                    // Each row is sent as its length and then its bytes, and a length of 0 ends
                    // the turn, so receivers need not know the sender's row count.
                    int32_t len = d->rowLength;
                    ostrel_MPI_Bcast(&len, 1, t->typeInt32, r, ns->workers);
                    ostrel_MPI_Bcast(const_cast<uint8_t*>(n->row), len, t->typeByte, r, ns->workers);
                }
                int32_t end = 0;
                ostrel_MPI_Bcast(&end, 1, t->typeInt32, r, ns->workers);
                continue;
            }
            for (;;) {
                int32_t len = 0;
                ostrel_MPI_Bcast(&len, 1, t->typeInt32, r, ns->workers);
                if (len <= 0) break;
                const bool fits = len == d->rowLength && room != nullptr && used + len <= others;
                uint8_t* into = fits ? room + used : nullptr;
                QovStatus got = QOV_OK;
                qovrSendRecvBcast(into, len, t->typeByte, r, -1, ns->workers, ns->ownRank, &got);
                // A row that does not fit is still received by call and the loop goes on to the
                // closing 0; leaving early would put this node out of step with the sender.
                if (!fits) {
                    failed = true;
                    continue;
                }
                used += len;
                if (d->gathered->insert(d->gathered, into, into, 0) < 0) failed = true;
            }
        }
    } else if (rolls) {
        d->totalRollupRows = d->ownRollupRows;
    }
    /* the roll-up pass: every row towards the grand total, stopping at a total the user gave */
    if (!failed && rolls) {
        auto* work = static_cast<uint8_t*>(d->rollupPool->alloc(d->rollupPool, static_cast<uint64_t>(d->rowLength), 0));
        failed = work == nullptr;
        DSBufIter* again = nullptr;
        if (!failed && QovDSBufIterInit(rowsCtl, BENCH_DS_TYPE, d->dataSet, &again) != QOV_OK) failed = true;
        for (const uint8_t* row = QOVDSBufIterGet(again); !failed && row != nullptr; row = QovDSBufIterNext(again)) {
            memcpy(work, row, static_cast<size_t>(d->rowLength));
            bool changed = false;
            // Each row climbs from the last key column to the first, adding its values to the
            // total at each step. Take (EU,1)=10, (EU,2)=20, (US,1)=5 and user totals
            // (US,total)=100 and (total,total)=999: EU gets 30, and both EU rows stop at the
            // user's grand total. The US row stops at once at the user's 100.
            for (int32_t i = kc - 1; i >= 0 && !failed; --i) {
                const NameInfo& v = keyVar(d, i);
                const bool was = holdsTotal(work, v);
                writeTotal(work, v);
                // The column already held the marker, so the key is still the row's own. Counting
                // it here would add a user's total to itself.
                if (was && !changed) continue;
                changed = true;
                // Another Captain's totals must be checked as well. Otherwise this node would
                // compute a total that the user had already given elsewhere. Values above that
                // point come from the user's total row, which makes its own climb, so nothing is
                // counted twice.
                if (findIn(d->full, work) != nullptr || findIn(d->gathered, work) != nullptr) break;
                auto* stored = static_cast<uint8_t*>(findIn(d->rollup, work));
                if (stored != nullptr) {
                    addValues(d, stored, work);
                    continue;
                }
                // The copy comes from the root, not from the roll-up pool, because the roll-up
                // tables outlive that pool.
                auto* copy = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(d->rowLength)));
                failed = copy == nullptr;
                if (failed) break;
                memcpy(copy, work, static_cast<size_t>(d->rowLength));
                failed = d->rollup->insert(d->rollup, copy, copy, 0) < 0;
                // A total enters the partial tables once, when it is created; later rows just add
                // to its values. Entering it again would make its key look ambiguous.
                for (int32_t p = 1; !failed && d->rollupPartial != nullptr && p < kc; ++p)
                    failed = !insertOrAmbiguous(d->rollupPartial[p - 1], copy, d->defaultRow);
            }
        }
        QovDSBufIterRelease(rowsCtl, again);
    }
    if (rolls) {
        // The table goes before the pool because its keys point at rows received into pool memory.
        // This runs after a failure too.
        destroyTable(&d->gathered);
        if (d->rollupPool != nullptr) d->rollupPool->destroy(d->rollupPool);
        d->rollupPool = nullptr;
        d->rollupHead = d->rollupTail = nullptr;
    }
    if (failed) {
        note(root, QOV_LVL_ERROR, kNoMemTable, tableText(d));
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

void cleanupBenchmarks(BenchmarkRoot** rootp) {
    if (rootp == nullptr || *rootp == nullptr) return;
    BenchmarkRoot* root = *rootp;
    for (int32_t pass = 0; pass < 2; ++pass) {
        BenchmarkSetDesc** chains = pass == 0 ? root->sets : root->loads;
        const int32_t n = pass == 0 ? root->setCount : root->loadCount;
        // Both kinds of chain are walked because a Captain can hold loads as well as sets made
        // from them. Their tables must be gone before the extension and the pool are released
        // below.
        for (int32_t s = 0; chains != nullptr && s < n; ++s)
            for (BenchmarkSetDesc* d = chains[s]; d != nullptr; d = d->next) destroyTables(d);
    }
    QOVHandle* h = Exported_QOVHandle;
    if (root->aa != nullptr && h != nullptr) h->qovExtensionRelease(h, &root->aa->base);
    // The node's pointer is cleared only if it still refers to this root's store, so a store set
    // by someone else survives.
    if (root->node != nullptr && root->node->benchStore == root->store) root->node->benchStore = nullptr;
    // Taken out first, since root is not to be read once its pool is destroyed.
    QOVPool* pool = root->pool;
    *rootp = nullptr;
    pool->destroy(pool);
}

// A null root, as on a node that received no tables, reads as zero sets, zero loads and row length
// 0.
int32_t getNumBenchmarkSets(const BenchmarkRoot* root) { return root != nullptr ? root->setCount : 0; }
int32_t getNumBenchmarkLoads(const BenchmarkRoot* root) { return root != nullptr ? root->loadCount : 0; }
int32_t getBenchmarkRowLength(const BenchmarkRoot* root) { return root != nullptr ? root->joint.rowLength : 0; }
int32_t getBMarkLoadRowLength(const BenchmarkRoot* root, int32_t i) {
    // An index out of range, a missing load and a load not in use all give 0, so callers can take
    // 0 as nothing to send.
    return root != nullptr && i >= 0 && i < root->loadCount && root->loads[i] != nullptr ? root->loads[i]->rowLength
                                                                                         : 0;
}
const NameInfo* getBenchmarkJointVars(const BenchmarkRoot* root, int32_t* count) {
    // The count is optional; it is set to 0 for a null root, which matches the null list returned.
    if (count != nullptr) *count = root != nullptr ? root->joint.varCount : 0;
    return root != nullptr ? root->joint.vars : nullptr;
}
