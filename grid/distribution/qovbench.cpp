/*
** Benchmark tables on the grid (step 27): the descriptions from the
** client and their key arrangements and the joint benchmark variable list.
** Called by the step dispatchers and the node clean-up. The Captains' keyed
** lookup tables are in qovbench_tables.cpp, the look-ups and merge of the
** query code in qovbench_query.cpp.
*/
#include "grid/distribution/qovbench.h"

#include <cmath>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrstepkit.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/ostrelgqpost.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovpoolrec.h"
#include "qovtwvutil.h"
#include "skmem.h"

#include "grid/distribution/qovbench_internal.h"

using namespace qovbench_internal;

// Null-tolerant on both arguments: without a store the result is null, and the count, if asked
// for, is 0. The count is also 0 when the store exists but its vars is null, so a caller can loop
// on the count alone. The array still belongs to the store.
const NameInfo* getBenchmarkVars(const BenchmarkStore* store, int32_t* count) {
    if (count != nullptr) *count = store != nullptr && store->vars != nullptr ? store->count : 0;
    return store != nullptr ? store->vars : nullptr;
}

/* ================================================= Descriptions */

QovStatus finalizeSetDescription(BenchmarkRoot* root, BenchmarkSetDesc* head) {
    // Builds, for each arrangement in the chain, the map from class variable to column, then
    // derives key lists where none were given. Run it once per chain: a derived keyList is
    // indistinguishable from one the client sent, so a second run would mark the remaining class
    // variables as outside instead of without a column.
    const int32_t K = root->classCount;
    for (BenchmarkSetDesc* d = head; d != nullptr; d = d->next) {
        d->classMap = static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(K > 0 ? K : 1)));
        if (d->classMap == nullptr) return QOV_S_NOMEM;
        // With a key list, every class variable starts as outside the arrangement, and the next
        // loop reopens just the listed ones. Without a list, each class variable may become a key.
        // The list entries index classMap directly, so they must already be checked against
        // classCount.
        for (int32_t c = 0; c < K; ++c)
            d->classMap[c] = d->keyList != nullptr ? BENCH_MAP_OUTSIDE : BENCH_MAP_NO_COLUMN;
        if (d->keyList != nullptr)
            for (int32_t j = 0; j < d->keyListCount; ++j) d->classMap[d->keyList[j]] = BENCH_MAP_NO_COLUMN;
        d->keyCount = 0;
    }
    // Columns are matched through the head's variables, whose order the whole chain shares. Take
    // class variables A, B, C and columns B, A, x: the plain arrangement gets the map 1, 0,
    // BENCH_MAP_NO_COLUMN and keyCount 2, while an arrangement listing just A gets 1,
    // BENCH_MAP_OUTSIDE, BENCH_MAP_OUTSIDE and keyCount 1.
    for (int32_t i = 0; i < head->varCount; ++i)
        for (int32_t c = 0; c < K; ++c) {
            if (!sameName(head->vars[i], root->classVars[c], root->collator)) continue;
            for (BenchmarkSetDesc* d = head; d != nullptr; d = d->next)
                if (d->classMap[c] != BENCH_MAP_OUTSIDE) {
                    d->classMap[c] = i;
                    ++d->keyCount;
                }
        }
    for (BenchmarkSetDesc* d = head; d != nullptr; d = d->next) {
        if (d->keyList != nullptr) continue;
        d->keyList =
            static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(d->keyCount > 0 ? d->keyCount : 1)));
        if (d->keyList == nullptr) return QOV_S_NOMEM;
        int32_t n = 0;
        // The derived list follows column order, not class order. In the example with columns B,
        // A, x, the plain arrangement gets keyList 1, 0. The break takes one class variable per
        // column, and keyCount, which sized the array, bounds n.
        for (int32_t i = 0; i < head->varCount && n < d->keyCount; ++i)
            for (int32_t c = 0; c < K; ++c)
                if (d->classMap[c] == i) {
                    d->keyList[n++] = c;
                    break;
                }
        d->keyListCount = n;
    }
    return QOV_OK;
}

// Needs the joint list in place and finished: each jointMap entry points into joint.vars, so that
// array must not move or be rebuilt afterwards. The map is made for the chain's head; the
// arrangements behind it get none here.
QovStatus createBenchmarkJointBuffer(BenchmarkRoot* root, int32_t setCount, BenchmarkSetDesc** sets) {
    BenchmarkSetDesc& j = root->joint;
    // At least one byte is requested, so a null jointRow means lack of memory and not an empty
    // row.
    root->jointRow = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(j.rowLength > 0 ? j.rowLength : 1)));
    if (root->jointRow == nullptr) return QOV_S_NOMEM;
    if (j.rowLength > 0 && j.defaultRow == nullptr) {
        j.defaultRow = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(j.rowLength)));
        if (j.defaultRow == nullptr) return QOV_S_NOMEM;
        fillDefault(j.defaultRow, j.rowLength, j.vars, j.varCount);
    }
    for (int32_t s = 0; s < setCount; ++s) {
        BenchmarkSetDesc* h = sets[s];
        if (h == nullptr || h->varCount == 0) continue;
        h->jointMap = static_cast<NameInfo**>(rootAlloc(root, sizeof(NameInfo*) * static_cast<uint64_t>(h->varCount)));
        if (h->jointMap == nullptr) return QOV_S_NOMEM;
        // The null test on jointMap[i] ends the search at the first match, and it relies on
        // rootAlloc handing out zeroed memory. A column with no namesake in the joint list keeps a
        // null entry.
        for (int32_t i = 0; i < h->varCount; ++i)
            for (int32_t e = 0; e < j.varCount && h->jointMap[i] == nullptr; ++e)
                if (sameName(h->vars[i], j.vars[e], root->collator)) h->jointMap[i] = &j.vars[e];
    }
    return QOV_OK;
}

namespace qovbench_internal {

/*
** The joint list from the chains' heads: the union by name in order of
** first appearance, offsets of the joint row, over each head's first
** jointCount variables (those of a table the hierarchy check dropped
** count too).
*/
QovStatus buildJointList(BenchmarkRoot* root, BenchmarkSetDesc** heads, int32_t n) {
    int32_t room = 0;
    // The sum of the jointCounts is an upper bound reached when no name repeats, so the array
    // never has to grow while names are added.
    for (int32_t s = 0; s < n; ++s) room += heads[s] != nullptr ? heads[s]->jointCount : 0;
    BenchmarkSetDesc& j = root->joint;
    j.vars = static_cast<NameInfo*>(rootAlloc(root, sizeof(NameInfo) * static_cast<uint64_t>(room > 0 ? room : 1)));
    if (j.vars == nullptr) return QOV_S_NOMEM;
    j.varCount = 0;
    int32_t at = 0;
    for (int32_t s = 0; s < n; ++s) {
        const BenchmarkSetDesc* h = heads[s];
        for (int32_t i = 0; h != nullptr && i < h->jointCount; ++i) {
            bool seen = false;
            for (int32_t e = 0; e < j.varCount && !seen; ++e) seen = sameName(h->vars[i], j.vars[e], root->collator);
            if (seen) continue;
            NameInfo& v = j.vars[j.varCount++];
            // The first table to bring a name decides its type, length and role; later tables with
            // the same name add nothing. The copy also carries attr[3], the key or value role that
            // receiveBenchmarkDescs later reports to the client.
            v = h->vars[i];
            v.text = nullptr;
            v.textLength = 0;
            // attr[1] is overwritten with the offset in the joint row, replacing what came from
            // the source table. If cellLength gives 8, 12 and 8, the offsets are 0, 8 and 20, and
            // rowLength ends as 28.
            v.attr[1] = at;
            at += cellLength(v);
        }
    }
    j.rowLength = at;
    return QOV_OK;
}

}  // namespace qovbench_internal

namespace {

/* Key lists the client sends for M arrangements, kept on the descriptors (the last copy takes none). */
struct KeyLists {
    int32_t M; /* hierarchies */
    bool bad;  /* a list over BENCH_KEYS_MAX or naming an index outside the class list */
};

/*
** Classify the columns of one table against the class and instrument
** variables (General). The head's variables and count; 0 for an unusable
** table after its message. Kept columns may also be kept by a table the
** hierarchy check then drops: those come back through the joint list.
*/
QovStatus classifyColumns(BenchmarkRoot* root, NodeState* ns, BenchmarkSetDesc* head, NameInfo* cols, int32_t n) {
    // A varCount of 0 together with QOV_OK is how a table is reported unusable; an error status is
    // kept for lack of memory. Callers must therefore test both.
    head->varCount = 0;
    int32_t keys = 0, values = 0;
    int32_t* role = static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(n > 0 ? n : 1)));
    if (role == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        // Each column starts as a value and leaves that role at the first matching name, which
        // also ends the search. Class variables are tried first, so a name in both lists becomes a
        // key. With class variable A, instrument variable Q and columns A, Q, x, the roles are
        // key, skipped and value, and head->vars holds A and x.
        role[i] = BENCH_ROLE_VALUE;
        for (int32_t c = 0; c < root->classCount && role[i] == BENCH_ROLE_VALUE; ++c) {
            const NameInfo& cv = root->classVars[c];
            if (!sameName(cols[i], cv, root->collator)) continue;
            role[i] = BENCH_ROLE_KEY;
            // A length that differs from the class variable's gives a warning, yet the column
            // stays a key.
            if (valueLength(cols[i]) != valueLength(cv)) {
                char name[33] = {};
                // The buffer is zero-filled and one byte longer than a 32-byte name, so the copied
                // text ends in a zero even at full length.
                memcpy(name, cols[i].name, static_cast<size_t>(nameLength(cols[i])));
                if (root->journal != nullptr)
                    qovlStatusToJnl(root->journal, QOV_LVL_WARN, kClassLength, valueLength(cols[i]), name,
                                    tableText(head), valueLength(cv));
            }
        }
        for (int32_t p = 0; role[i] == BENCH_ROLE_VALUE && p < ns->posVarCount && ns->posVars != nullptr; ++p) {
            if (!sameName(cols[i], ns->posVars[p], root->collator)) continue;
            role[i] = BENCH_ROLE_SKIPPED;
            char name[33] = {};
            memcpy(name, cols[i].name, static_cast<size_t>(nameLength(cols[i])));
            note(root, QOV_LVL_WARN, kInstVar, name, tableText(head));
        }
        keys += role[i] == BENCH_ROLE_KEY;
        values += role[i] == BENCH_ROLE_VALUE;
    }
    if (keys == 0) {
        note(root, QOV_LVL_WARN, kNoKeys, tableText(head));
        return QOV_OK;
    }
    if (values == 0) {
        note(root, QOV_LVL_WARN, kNoVars, tableText(head));
        return QOV_OK;
    }
    head->vars = static_cast<NameInfo*>(rootAlloc(root, sizeof(NameInfo) * static_cast<uint64_t>(keys + values)));
    if (head->vars == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        if (role[i] == BENCH_ROLE_SKIPPED) {
            // The mark goes on the caller's column array, because a skipped column gets no entry
            // in head->vars. This is why the array has to be writable.
            cols[i].attr[3] = numeric(cols[i]) ? 0 : 2;
            continue;
        }
        NameInfo& v = head->vars[head->varCount++];
        v = cols[i];
        v.text = nullptr;
        v.textLength = 0;
        v.attr[3] = role[i];
    }
    return QOV_OK;
}

/* Every class variable named by a key list must be a key column of the table. */
bool hierarchiesCovered(const BenchmarkRoot* root, const BenchmarkSetDesc* head) {
    // Descriptors with a null keyList pass without a check. The key lists must have been
    // range-checked before, since they index classVars, and classifyColumns must have run, since
    // the test reads the role it leaves in attr[3].
    for (const BenchmarkSetDesc* d = head; d != nullptr; d = d->next)
        for (int32_t j = 0; d->keyList != nullptr && j < d->keyListCount; ++j) {
            const NameInfo& cv = root->classVars[d->keyList[j]];
            bool found = false;
            for (int32_t i = 0; i < head->varCount && !found; ++i)
                found = head->vars[i].attr[3] == BENCH_ROLE_KEY && sameName(head->vars[i], cv, root->collator);
            if (!found) return false;
        }
    return true;
}

/* Set dataSet of type 9 reads from the store (kind 5) instead of the client. */
void fromStore(NodeState* ns, int32_t dataSet) {
    QovDSTypeSetInputKind(static_cast<DSController*>(ns->dsController), BENCH_DS_TYPE, dataSet, 5);
}

/* A new root in its own pool, its header from the node; null without memory. */
BenchmarkRoot* newRoot(NodeState* ns) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    BenchmarkRoot* root = qovPoolRecord<BenchmarkRoot>(h, L"BenchmarkPool", nullptr, pp);
    if (root == nullptr) return nullptr;
    root->journal = ns->taskJnl;
    // Without key variables the count is forced to 0, so loops over classVars never touch the null
    // pointer. The class variables themselves are borrowed from the node, not copied.
    root->classCount = ns->keyVars != nullptr ? ns->keyVarCount : 0;
    root->classVars = ns->keyVars;
    root->runType = ns->options.runType;
    root->transcoder = ns->toWide;
    root->node = ns;
    return root;
}

}  // namespace

namespace qovbench_internal {

/* The view of the joint list that the compute-program generator reads. */
void publishJointList(BenchmarkRoot* root) {
    // The store is made on the first call and refilled on later ones. It holds a pointer to
    // joint.vars, not a copy, so it is valid no longer than the root. If it can't be allocated,
    // the node's benchStore is left as it was.
    if (root->store == nullptr) root->store = static_cast<BenchmarkStore*>(rootAlloc(root, sizeof(BenchmarkStore)));
    if (root->store == nullptr) return;
    root->store->vars = root->joint.vars;
    root->store->count = root->joint.varCount;
    root->store->recordLength = root->joint.rowLength;
    root->node->benchStore = root->store;
}

}  // namespace qovbench_internal

namespace {

/* Benchmarks off on this node: the root released, the switch cleared. */
void benchmarksOff(NodeState* ns) {
    // Cleared before the root is released, because the store was allocated from that root and the
    // pointer would otherwise dangle.
    ns->benchStore = nullptr;
    cleanupBenchmarks(&ns->benchRoot);
    ns->benchmarks = 0;
}

/*
** A fresh root for the step's N tables with its list of chains: the sets
** on the General, the loads on a Captain (loads). The status of the
** type's activation, QOV_S_NOMEM where the root or its list was not made.
*/
/* Whether set k is read through the host's server component: the client sends none of its columns or rows. */
bool viaComponent(DSController* ctl, int32_t k) {
    const DSInstance* d = QovDSInstance(ctl, BENCH_DS_TYPE, k);
    return d != nullptr && d->kind == 1;
}

// The count is set to N only if the list was made, so it never promises entries that aren't there.
// After an error ns->benchRoot may be null, may lack its list, or may be complete when just the
// activation failed; callers have to allow for all three.
QovStatus freshRoot(NodeState* ns, int32_t N, bool loads) {
    cleanupBenchmarks(&ns->benchRoot);
    BenchmarkRoot* root = newRoot(ns);
    ns->benchRoot = root;
    if (root == nullptr) return QOV_S_NOMEM;
    BenchmarkSetDesc**& chains = loads ? root->loads : root->sets;
    chains = newChains(root, N);
    (loads ? root->loadCount : root->setCount) = chains != nullptr ? N : 0;
    return chains == nullptr ? QOV_S_NOMEM : qovrActivateClientSets(ns, BENCH_DS_TYPE, N);
}

}  // namespace

/* ======================================================= Step 27 */

QovStatus receiveBenchmarkDescs(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t N = 0;
    QovStatus st = qovrReadSetCount(g, &N);
    if (st != QOV_OK) return st;
    if (N == 0) {
        ns->benchmarks = 0;
        return QOV_OK;
    }
    // Two statuses run side by side from here. st is the state of the exchange with the client,
    // while failed holds the first local error, such as missing memory. A local error doesn't end
    // the loop: the remaining tables are still read and broadcast, because the client keeps
    // sending and the Captains go through the matching broadcasts.
    QovStatus failed = freshRoot(ns, N, false);
    BenchmarkRoot* root = ns->benchRoot;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (ctl != nullptr) ctl->general = g;
    BenchmarkSetDesc scratch{};
    for (int32_t s = 0; s < N; ++s) {
        BenchmarkSetDesc* head = failed == QOV_OK ? newDesc(root) : nullptr;
        if (head == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
        // Once something has failed, the tables are read into scratch, which is reset each time so
        // that nothing of the previous table shows through. Tests against &scratch below keep such
        // a table out of the root.
        if (head == nullptr) {
            scratch = BenchmarkSetDesc{};
            head = &scratch;
        } else {
            root->sets[s] = head;
        }
        int32_t words[3] = {};
        for (int32_t& w : words)
            if (st == QOV_OK) st = ostrelReadInt(g, &w);
        // Any non-zero word becomes 1 here, while the rollup word is passed on unchanged. If a
        // read failed, the words are still 0 and are broadcast all the same, since the Captains
        // are waiting for them.
        head->partialFlag = words[0] != 0 ? 1 : 0;
        head->rollupFlag = words[1];
        head->dataSet = words[2];
        ostrelBcastInt(&head->partialFlag, G);
        ostrelBcastInt(&head->rollupFlag, G);
        ostrelBcastInt(&head->dataSet, G);
        /* the location: a store path (L > 0), else a table name after its own length */
        int32_t L = 0, n = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &L);
        n = L;
        // With L = 12 a store path of 12 bytes follows. With L = 0 a second length is read, say 9,
        // and a table name of 9 bytes follows. A negative length or one above kTextMax clears
        // fits, which leads to a refused table below.
        if (st == QOV_OK && L <= 0) st = ostrelReadInt(g, &n);
        char text[kTextMax + 1] = {};
        const bool fits = n >= 0 && n <= kTextMax;
        if (st == QOV_OK && n > 0) st = QOVReadFromClient(ns->client, fits ? text : nullptr, n, g->charMap);
        if (st == 0x84BFF806u) st = QOV_OK;
        const int32_t kept = fits ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(n))) : 0;
        if (head != &scratch) {
            char*& keep = L > 0 ? head->hdfsPath : head->tableName;
            keep = keepText(root, text, kept);
            if (keep == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
        }
        /* the source of the table's columns and rows; a refused table takes no part in the loads */
        const bool badSet = head->dataSet < 0 || head->dataSet >= N || !fits;
        // The source is decided here once and broadcast, so the Captains take the same branch and
        // join the same loads. A data set number must lie in 0 to N - 1: with N = 3, the number 3
        // is refused.
        int32_t source = st != QOV_OK || head == &scratch || badSet ? kRefused : L > 0 ? kFromStore : kFromClient;
        ostrelBcastInt(&source, G);
        NameInfo* cols = nullptr;
        int32_t ncols = 0;
        // The input kind has to be switched before the variables are loaded, as that load works on
        // the same data set.
        if (source == kFromStore) fromStore(ns, head->dataSet);
        if (source != kRefused) {
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, BENCH_DS_TYPE, head->dataSet, L > 0 ? text : nullptr);
            if (vl == QOV_S_NOMEM) note(root, QOV_LVL_ERROR, kNoMemBench, tableText(head));
            if (vl != QOV_OK && failed == QOV_OK) failed = vl;
            cols = const_cast<NameInfo*>(QovDSTypeGetReadVars(ctl, BENCH_DS_TYPE, head->dataSet, &ncols));
        } else if (st == QOV_OK && L <= 0 && !viaComponent(ctl, head->dataSet)) {
            /* the client's column block still comes: count and records, read and dropped */
            st = qovrDrainColumns(g);
        }
        /* the hierarchies' key lists */
        int32_t M = 0;
        if (st == QOV_OK) st = ostrelReadInt(g, &M);
        if (st == QOV_OK && M < 0) M = 0;
        bool keysBad = false;
        if (head != &scratch && st == QOV_OK && M > 0 && !chainCopies(root, head, M) && failed == QOV_OK)
            failed = QOV_S_NOMEM;
        BenchmarkSetDesc* d = head;
        for (int32_t k = 0; k < M && st == QOV_OK; ++k) {
            int32_t c = 0;
            st = ostrelReadInt(g, &c);
            if (st != QOV_OK) break;
            // A bad count or index doesn't stop the reading. The entries are still taken from the
            // stream, without being stored if the list is too long, and keysBad makes the table
            // unusable afterwards.
            keysBad = keysBad || c < 0 || c > BENCH_KEYS_MAX;
            int32_t* list = head != &scratch && c > 0 && c <= BENCH_KEYS_MAX && root != nullptr
                                ? static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(c)))
                                : nullptr;
            for (int32_t i = 0; i < c && st == QOV_OK; ++i) {
                int32_t x = 0;
                st = ostrelReadInt(g, &x);
                if (x < 0 || root == nullptr || x >= root->classCount) keysBad = true;
                if (list != nullptr) list[i] = x;
            }
            // Lists are attached only if the copies were made. With M = 2 the head takes the first
            // list, the first copy the second, and the last copy stays without one as the plain
            // arrangement. An empty list is kept as null, so finalizeSetDescription derives that
            // arrangement's keys from the columns too.
            if (d != nullptr && d != &scratch && head->next != nullptr) {
                d->keyList = list;
                d->keyListCount = list != nullptr ? c : 0;
                d = d->next;
            }
        }
        /* the columns against the class variables; a long or out-of-range key list leaves the table unused */
        if (st == QOV_OK && failed == QOV_OK && source != kRefused && head != &scratch && cols != nullptr && !keysBad) {
            const QovStatus cl = classifyColumns(root, ns, head, cols, ncols);
            if (cl != QOV_OK) failed = cl;
            // Taken before the hierarchy check can set varCount to 0. buildJointList goes by
            // jointCount, so this order is what keeps the columns of a dropped table in the joint
            // list.
            head->jointCount = head->varCount;
            /* its columns still join the joint list */
            if (head->varCount > 0 && M > 0 && !hierarchiesCovered(root, head)) head->varCount = 0;
        }
        int32_t count = head != &scratch && st == QOV_OK ? head->varCount : 0;
        for (BenchmarkSetDesc* c = head->next; head != &scratch && c != nullptr; c = c->next) {
            // The copies were made before the columns were classified, so the shared variable
            // array and its count are handed on here.
            c->vars = head->vars;
            c->varCount = head->varCount;
        }
        ostrelBcastInt(&count, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, count);
        // The Captains also go on to the next table when they receive 0, so nothing more may be
        // broadcast for this one.
        if (count == 0) continue;
        head->rowLength = rowLengthOf(head->vars, head->varCount);
        for (BenchmarkSetDesc* c = head->next; c != nullptr; c = c->next) c->rowLength = head->rowLength;
        ostrel_bcastNameInfo(ns->base.pool, head->vars, count, G, t->commWorld, ns->ownRank);
        ostrelBcastInt(&M, G);
        // A count above 0 means that no local error had occurred when the columns were classified,
        // so the copies exist and d can be followed for M steps without a null test.
        d = head;
        for (int32_t k = 0; k < M; ++k, d = d->next) {
            int32_t c = d->keyListCount;
            ostrelBcastInt(&c, G);
            if (c > 0) ostrel_MPI_Bcast(d->keyList, c, t->typeInt32, G, t->commWorld);
        }
    }
    /* the joint list: every usable table's columns, and those of tables only the hierarchy check dropped */
    if (failed == QOV_OK && st == QOV_OK) failed = buildJointList(root, root->sets, N);
    // The reference needs something to bind to when there is no root. In that case failed is set,
    // jn is 0 and the scratch descriptor is not used as a list.
    const BenchmarkSetDesc& j = root != nullptr ? root->joint : scratch;
    const int32_t jn = failed == QOV_OK && st == QOV_OK ? j.varCount : 0;
    if (st == QOV_OK) st = ostrelWriteInt(ns, jn);
    for (int32_t e = 0; e < jn && st == QOV_OK; ++e) {
        const NameInfo& v = j.vars[e];
        char name[32] = {};
        memcpy(name, v.name, 32);
        const uint8_t kind = numeric(v) ? 1 : 0;
        // Each variable goes out as a 32-byte name, one kind byte and three integers: length,
        // joint offset and role, 45 bytes in all. A numeric key of length 8 at the start of the
        // row is sent as kind 1, then 8, 0 and 1; a value column has role -1.
        const int32_t words[4] = {valueLength(v), v.attr[1], 0, v.attr[3] == BENCH_ROLE_KEY ? 1 : -1};
        st = QOVWriteToClient(ns->client, name, 32);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &kind, 1);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[0], 4);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[1], 4);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[3], 4);
    }
    // The journals are sent even if the exchange has already failed, and their own failure counts
    // only if nothing failed before.
    if (journalsToClient(g, 1) != QOV_OK && st == QOV_OK) st = kBad;
    /* the rows of every usable table, dealt to the Captains */
    for (int32_t s = 0; root != nullptr && root->sets != nullptr && s < N; ++s) {
        BenchmarkSetDesc* h = root->sets[s];
        if (h == nullptr || h->varCount == 0) continue;
        DSReadData* r = nullptr;
        // Runs even after a local error, because the Captains enter the same load for each table
        // whose broadcast count was above 0. Returning earlier would leave them without their
        // counterpart.
        const QovStatus dl = QovDSTypeDataLoad(ns, ctl, BENCH_DS_TYPE, h->dataSet, &r);
        if (dl != QOV_OK && failed == QOV_OK) failed = dl;
    }
    if (st != QOV_OK) return st;
    if (failed != QOV_OK) return failed;
    // With both statuses good, each entry of sets is filled, so no null test is needed. The joint
    // list is finalized like a table of its own, and it is published last, after the maps and
    // buffers that belong to it have been made.
    for (int32_t s = 0; s < N; ++s)
        if (root->sets[s]->varCount > 0 && (st = finalizeSetDescription(root, root->sets[s])) != QOV_OK) return st;
    if ((st = finalizeSetDescription(root, &root->joint)) != QOV_OK) return st;
    if ((st = createBenchmarkJointBuffer(root, N, root->sets)) != QOV_OK) return st;
    publishJointList(root);
    return QOV_OK;
}

// Mirrors the General's broadcasts one for one, so a broadcast added, dropped or moved on one side
// must be changed on the other. After a local error it goes on receiving, into scratch where no
// descriptor could be made.
QovStatus receiveBenchmarkDescsCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t N = 0;
    ostrelBcastInt(&N, G);
    if (N < 0) return kBad;
    if (N == 0) {
        ns->benchmarks = 0;
        return QOV_OK;
    }
    QovStatus failed = freshRoot(ns, N, true);
    BenchmarkRoot* root = ns->benchRoot;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    /* which tables the General deals rows of, known even where the descriptions could not be kept */
    int32_t fixed[256] = {};
    int32_t* usable = N <= 256 ? fixed : static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
    // There is no fallback for this array: without it the Captain couldn't tell which row loads it
    // has to join, so the whole job is aborted.
    if (usable == nullptr) ostrel_MPI_Abort(ostrelTable()->commWorld, -1);
    for (int32_t s = 0; s < N; ++s) {
        BenchmarkSetDesc scratch{};
        BenchmarkSetDesc* head = failed == QOV_OK ? newDesc(root) : nullptr;
        if (head == nullptr) {
            if (failed == QOV_OK) failed = QOV_S_NOMEM;
            head = &scratch;
        } else {
            root->loads[s] = head;
        }
        ostrelBcastInt(&head->partialFlag, G);
        ostrelBcastInt(&head->rollupFlag, G);
        ostrelBcastInt(&head->dataSet, G);
        int32_t source = 0;
        ostrelBcastInt(&source, G);
        if (source == kFromStore) fromStore(ns, head->dataSet);
        if (source != kRefused) {
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, BENCH_DS_TYPE, head->dataSet, nullptr);
            // kNoLoad is accepted here and doesn't count as an error, unlike on the General, where
            // every status other than QOV_OK does.
            if (vl != QOV_OK && vl != kNoLoad && failed == QOV_OK) failed = vl;
        }
        int32_t count = 0;
        ostrelBcastInt(&count, G);
        // Holds the data set number, or -1 for a table without rows to come. The number is taken
        // from head even when that is scratch, so the load below is joined in that case as well.
        usable[s] = count > 0 ? head->dataSet : -1;
        if (count <= 0) {
            head->varCount = 0;
            continue;
        }
        NameInfo one{};
        NameInfo* vars = head != &scratch
                             ? static_cast<NameInfo*>(rootAlloc(root, sizeof(NameInfo) * static_cast<uint64_t>(count)))
                             : nullptr;
        if (vars == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
        for (int32_t i = 0; i < count; ++i) {
            // If the array couldn't be made, each column is received into the same spare record
            // and dropped, so this Captain still takes part in the broadcasts.
            NameInfo* into = vars != nullptr ? &vars[i] : &one;
            const QovStatus b = ostrel_bcastNameInfo(ns->base.pool, into, 1, G, t->commWorld, ns->ownRank);
            if (b != QOV_OK && failed == QOV_OK) failed = b;
        }
        head->vars = vars;
        head->varCount = vars != nullptr ? count : 0;
        head->rowLength = rowLengthOf(head->vars, head->varCount);
        int32_t M = 0;
        ostrelBcastInt(&M, G);
        if (M > 0 && head != &scratch && !chainCopies(root, head, M) && failed == QOV_OK) failed = QOV_S_NOMEM;
        BenchmarkSetDesc* d = head;
        for (int32_t k = 0; k < M; ++k) {
            int32_t kc = 0;
            ostrelBcastInt(&kc, G);
            int32_t* list = d != nullptr && head != &scratch && kc > 0 && kc <= BENCH_KEYS_MAX
                                ? static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(kc)))
                                : nullptr;
            // Called even when list is null, because the General broadcasts every list with
            // entries.
            if (kc > 0) qovrSendRecvBcast(list, kc, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &failed);
            // One index outside the class list discards the whole list, and setting it to null
            // also ends the loop. The next line turns any non-empty list that was not kept into
            // kBad.
            for (int32_t i = 0; list != nullptr && i < kc; ++i)
                if (list[i] < 0 || list[i] >= root->classCount) list = nullptr;
            if (list == nullptr && kc > 0 && failed == QOV_OK) failed = kBad;
            if (d != nullptr && head != &scratch) {
                d->keyList = list;
                d->keyListCount = list != nullptr ? kc : 0;
                d = d->next;
            }
        }
        /* the plain arrangement after the hierarchies takes neither option */
        if (M > 0 && d != nullptr && head != &scratch) {
            d->partialFlag = 0;
            d->rollupFlag = 0;
        }
    }
    /* the rows: this Captain's share of every usable table */
    for (int32_t s = 0; s < N; ++s) {
        if (usable[s] < 0) continue;
        BenchmarkSetDesc* h = root != nullptr && root->loads != nullptr ? root->loads[s] : nullptr;
        DSReadData* r = nullptr;
        const QovStatus dl = QovDSTypeDataLoad(ns, ctl, BENCH_DS_TYPE, usable[s], &r);
        if (dl != QOV_OK && failed == QOV_OK) failed = dl;
        const DSReadData* rows = h != nullptr ? rowsOf(ns, h->dataSet) : nullptr;
        // The rows as stored must be at least as long as the described row; with shorter ones,
        // reading a column near the end would run past the row.
        if (rows != nullptr && rows->rowLength < h->rowLength && failed == QOV_OK) failed = kBad;
    }
    if (usable != fixed) ostrelFree(ns, usable);
    // While failed is QOV_OK each entry of loads is filled, so h needs no null test. One default
    // row is built per table and shared by its arrangements, since they have the same columns.
    for (int32_t s = 0; failed == QOV_OK && s < N; ++s) {
        BenchmarkSetDesc* h = root->loads[s];
        if (h->varCount == 0) continue;
        failed = finalizeSetDescription(root, h);
        if (failed == QOV_OK && h->rowLength > 0) {
            h->defaultRow = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(h->rowLength)));
            if (h->defaultRow == nullptr) failed = QOV_S_NOMEM;
            else fillDefault(h->defaultRow, h->rowLength, h->vars, h->varCount);
            for (BenchmarkSetDesc* d = h->next; d != nullptr; d = d->next) d->defaultRow = h->defaultRow;
        }
    }
    /* the lookup tables are collective where they roll up: every Captain builds them, or none does */
    if (captainsSum(ns, failed != QOV_OK ? 1 : 0) != 0) {
        benchmarksOff(ns);
        return kBad;
    }
    for (int32_t s = 0; s < N; ++s) {
        BenchmarkSetDesc* h = root->loads[s];
        if (h->varCount == 0) continue;
        for (BenchmarkSetDesc* d = h; d != nullptr; d = d->next) {
            // An error doesn't end the loops, so each Captain makes the same sequence of set-up
            // calls and none is left waiting in a collective one.
            const QovStatus aa = setupAAFromTable(ns, d);
            if (aa != QOV_OK && failed == QOV_OK) failed = aa;
            // The head is set up first, and each further arrangement is given the head's key
            // buffer before its own turn, so the chain shares one buffer.
            if (d->next != nullptr) d->next->keyBuffer = h->keyBuffer;
        }
    }
    root->joint.rowLength = 0;
    // On a Captain this is not the length of a joint row but the first non-zero row length among
    // the tables: lengths 0, 0 and 24 give 24. Zero means that no table is usable.
    for (int32_t s = 0; s < N && root->joint.rowLength == 0; ++s) root->joint.rowLength = root->loads[s]->rowLength;
    if (failed != QOV_OK || root->joint.rowLength == 0) {
        benchmarksOff(ns);
        // Having no usable table is not an error: benchmarks are switched off and the step still
        // succeeds.
        return failed != QOV_OK ? kBad : QOV_OK;
    }
    return QOV_OK;
}
