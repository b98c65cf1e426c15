/*
** The benchmark look-ups of the query code: the arrangement that serves a
** query's crossing, the keyed and partial hits on the Captains and the
** General, the joint list remade for a query, and the exchange that merges
** the Captains' benchmark rows. The query steps call these.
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

/* ============================================== Query look-ups */

namespace {

/* The arrangement that serves a query crossing the class variables of codes (see the chain's rules). */
BenchmarkSetDesc* chooseDesc(BenchmarkRoot* root, BenchmarkSetDesc* head, const int32_t* codes) {
    // A lone arrangement serves whatever the query crosses. allTotals is left untouched here,
    // which does no harm because lookUp tests it together with d == head->next, and that pointer
    // is null for such a chain.
    if (head->next == nullptr) return head;
    bool total = true;
    for (int32_t c = 0; c < root->classCount && total; ++c) total = codes[c] == BENCH_NOT_CROSSED;
    // Kept on the chain because lookUp needs it after a miss: a query crossing nothing may fall
    // back from the second arrangement to head.
    head->allTotals = total ? 1 : 0;
    BenchmarkSetDesc* d = head;
    if (total) {
        while (d->next != nullptr && d->partialFlag != 0) d = d->next;
        // For a query crossing nothing, the walk ends at the first arrangement without the partial
        // option, or at the last one of the chain. Total rows the user gave can be found there
        // under their full key.
        return d;
    }
    // Chain order is preference order: the first partial arrangement with a column for each
    // crossed variable wins. If none fits, the one where the walk stopped is returned without this
    // test, and buildKey then turns down the vectors it cannot key.
    for (; d->next != nullptr && d->partialFlag != 0; d = d->next) {
        bool fits = true;
        for (int32_t c = 0; c < root->classCount && fits; ++c)
            fits = codes[c] == BENCH_NOT_CROSSED || d->classMap[c] >= 0;
        if (fits) return d;
    }
    return d;
}

/* The look-up key of a vector in d's key buffer; false when the vector has no row in this table. */
bool buildKey(BenchmarkRoot* root, BenchmarkSetDesc* d, const int32_t* codes, const CCVarLevels* levels) {
    // The key is written straight into the row layout of d, at each column's own offset, so the
    // tables can compare it with stored rows. The buffer belongs to d and is reused: a key lasts
    // until the next build, and a false return may leave it half written.
    for (int32_t c = 0; c < root->classCount; ++c) {
        const int32_t col = d->classMap[c];
        if (col < 0) {
            // A crossed variable that the table lacks means no row can answer the vector. An
            // uncrossed one does not matter and is passed over.
            if (codes[c] != BENCH_NOT_CROSSED) return false;
            continue;
        }
        const NameInfo& v = d->vars[col];
        if (codes[c] == BENCH_NOT_CROSSED) {
            writeTotal(d->keyBuffer, v);
            continue;
        }
        const uint8_t* key = qovrskccInt2Key(levels, c, codes[c]);
        if (key == nullptr) return false;
        if (numeric(v)) {
            memcpy(d->keyBuffer + v.attr[1], key, 8);
            continue;
        }
        // The class variable and the table's column may differ in length. A $4 value going into a
        // $8 column copies 4 bytes and blanks 4; a $8 value going into a $4 column copies 4 and
        // pads nothing. The blanks also wipe what an earlier, longer key left in the buffer.
        const int32_t have = valueLength(root->classVars[c]), want = valueLength(v);
        const int32_t n = have < want ? have : want;
        memcpy(d->keyBuffer + v.attr[1], key, static_cast<size_t>(n));
        memset(d->keyBuffer + v.attr[1] + n, ' ', static_cast<size_t>(want - n));
    }
    return true;
}

/* A hit that is neither absent nor the ambiguous default row. */
const uint8_t* hit(const BenchmarkSetDesc* d, QoveaaTable* t, bool* ambiguous) {
    const auto* row = static_cast<const uint8_t*>(findIn(t, d->keyBuffer));
    // The comparison is by address: an ambiguous key is stored with the default row itself as its
    // data, so a real row that merely holds default values still counts as a hit.
    if (row != nullptr && row == d->defaultRow) {
        if (ambiguous != nullptr) *ambiguous = true;
        return nullptr;
    }
    return row;
}

/* The partial tables of d while their left-out key columns are not crossed; level i of a hit. */
const uint8_t* partialHit(const BenchmarkSetDesc* d, QoveaaTable** tables, const int32_t* codes, int32_t* level,
                          bool* ambiguous) {
    // tables[i - 1] is keyed on the key columns from i on, so level i means that the first i
    // columns were left out. With the key list {2, 0} and only variable 0 crossed, level 1 looks
    // in tables[0] by variable 0 alone. One matching row is a hit; several make the key ambiguous
    // and end the search.
    for (int32_t i = 1; tables != nullptr && i < d->keyCount; ++i) {
        // A crossed column must stay in the key, and deeper levels leave out this column too, so
        // the search ends here.
        if (codes[d->keyList[i - 1]] != BENCH_NOT_CROSSED) break;
        bool amb = false;
        const uint8_t* row = hit(d, tables[i - 1], &amb);
        if (amb) {
            *ambiguous = true;
            *level = i;
            return nullptr;
        }
        if (row != nullptr) {
            *level = i;
            return row;
        }
    }
    return nullptr;
}

/* The row of one vector in chain head, with its entry; null when none. */
const uint8_t* lookUp(BenchmarkRoot* root, BenchmarkSetDesc* head, const int32_t* codes, const CCVarLevels* levels,
                      BenchFoundEntry* e) {
    // Returning before an arrangement is chosen leaves chosen null, and countBenchmarkRowsCpn then
    // reports sequence 0.
    if (head->rowCount == 0) return nullptr;
    // The choice is made for the first vector and kept for the rest of the query, so the vectors
    // of one query must cross the same variables. countBenchmarkRowsCpn clears it for the next
    // query.
    if (head->chosen == nullptr) head->chosen = chooseDesc(root, head, codes);
    BenchmarkSetDesc* d = head->chosen;
    if (!buildKey(root, d, codes, levels)) return nullptr;
    *e = BenchFoundEntry{0, 0};
    // The search goes from exact to loose: full key, computed totals, partial keys, then partial
    // keys of computed totals. A total the user gave therefore wins over a computed one, and the
    // entry records which kind was found and at what level.
    if (const uint8_t* row = hit(d, d->full, nullptr); row != nullptr) return row;
    e->rolledUp = 1;
    if (const uint8_t* row = hit(d, d->rollup, nullptr); row != nullptr) return row;
    // Nothing is crossed and the second arrangement had no total row. The computed totals and
    // partial keys hang on head, so the key is rebuilt in head's own buffer and its tables are
    // tried.
    if (head->allTotals != 0 && d == head->next) {
        if (!buildKey(root, head, codes, levels)) return nullptr;
        const uint8_t* row = hit(head, head->rollup, nullptr);
        bool amb = false;
        int32_t level = 0;
        if (row == nullptr) {
            e->rolledUp = 0;
            row = partialHit(head, head->partial, codes, &level, &amb);
        }
        if (row == nullptr) {
            e->rolledUp = 1;
            amb = false;
            row = partialHit(head, head->rollupPartial, codes, &level, &amb);
        }
        if (row != nullptr) {
            e->level = level;
            // Later vectors and the reported sequence must follow the arrangement that really gave
            // the row, since the receiving node files rows by that sequence.
            head->chosen = head;
        }
        return row;
    }
    bool amb = false, ambRolled = false;
    int32_t level = 0, ambLevel = 0;
    e->rolledUp = 0;
    const uint8_t* row = partialHit(d, d->partial, codes, &level, &amb);
    if (row == nullptr) {
        // The second search may overwrite level, so the level of an ambiguous partial key is put
        // aside first. A row found among the computed totals is still returned in spite of that
        // ambiguity.
        ambLevel = level;
        e->rolledUp = 1;
        row = partialHit(d, d->rollupPartial, codes, &level, &ambRolled);
    }
    if (row != nullptr) {
        e->level = level;
        return row;
    }
    /*
    ** A key ambiguous here is reported as such (its key, a negative level),
    ** so that a Captain holding a single one of its rows does not make it
    ** look unique to the node that merges.
    */
    if (!amb && !ambRolled) return nullptr;
    e->rolledUp = amb ? 0 : 1;
    e->level = -(amb ? ambLevel : level);
    // No row stands behind this answer: the caller gets the key buffer itself, whose value columns
    // mean nothing and which the next look-up overwrites. The negative level tells it apart from a
    // hit.
    return d->keyBuffer;
}

}  // namespace

int32_t countBenchmarkRowsCpn(BenchmarkRoot* root, const int32_t* codes, int32_t stride, int32_t n,
                              const CCVarLevels* levels, int32_t i, int32_t* sequence) {
    *sequence = 0;
    if (root == nullptr || i < 0 || i >= root->loadCount || root->loads[i] == nullptr) return 0;
    BenchmarkSetDesc* head = root->loads[i];
    // Forgetting the last choice here makes this call the start of a query: it must run before
    // findBenchmarkDataCpn, which reuses the arrangement chosen here.
    head->chosen = nullptr;
    int32_t found = 0;
    for (int32_t k = 0; k < n; ++k) {
        BenchFoundEntry e{};
        // Ambiguous keys count as found too, because lookUp returns their key buffer. The offset
        // is computed in 64 bits so that many vectors with a wide stride do not overflow.
        found += lookUp(root, head, codes + static_cast<int64_t>(k) * stride, levels, &e) != nullptr ? 1 : 0;
    }
    // Read after the loop, since a look-up may have moved the choice to head.
    if (head->chosen != nullptr) *sequence = head->chosen->sequence;
    return found;
}

const uint8_t* findBenchmarkDataCpn(BenchmarkRoot* root, const int32_t* codes, const CCVarLevels* levels, int32_t i,
                                    BenchFoundEntry* entry) {
    *entry = BenchFoundEntry{};
    if (root == nullptr || i < 0 || i >= root->loadCount || root->loads[i] == nullptr) return nullptr;
    return lookUp(root, root->loads[i], codes, levels, entry);
}

namespace {

/* Remake d's query table for a query crossing the class variables of crossing. */
bool remakeQueryTable(BenchmarkRoot* root, BenchmarkSetDesc* d, const int32_t* crossing) {
    d->rowCount = 0;
    // Without the partial option the key does not depend on the crossing, so emptying the table is
    // enough. A partial arrangement is remade, because its first key column changes with the
    // query.
    if (d->partialFlag == 0 && d->queryTable != nullptr) return d->queryTable->clear(d->queryTable) == QOV_OK;
    destroyTable(&d->queryTable);
    if (d->keyCount == 0) return true;
    int32_t from = 0;
    if (d->partialFlag != 0)
        while (from < d->keyCount && crossing[d->keyList[from]] == BENCH_NOT_CROSSED) ++from;
    /* nothing crossed: the rows found all hold the total marker in the last key column, which keys them alike */
    if (from == d->keyCount) from = d->keyCount - 1;
    // Each stored row carries its 8-byte entry behind the values, hence the longer record. With
    // key list {2, 0} and only variable 0 crossed, from is 1 and the table is keyed on variable 0
    // alone.
    d->queryTable = newKeyTable(root, d, from, d->rowLength + 8);
    return d->queryTable != nullptr;
}

/* Equal left-out key columns of two rolled-up partial totals (character ignoring case, numeric by bits). */
bool sameLeftOut(BenchmarkRoot* root, const BenchmarkSetDesc* d, const uint8_t* a, const uint8_t* b, int32_t levels) {
    // Rows merged at level n agree on the key columns after the first n; this checks those first
    // n, which the query table's key may leave out.
    for (int32_t j = 0; j < levels && j < d->keyCount; ++j) {
        const NameInfo& v = keyVar(d, j);
        const int32_t n = valueLength(v);
        if (numeric(v) ? memcmp(a + v.attr[1], b + v.attr[1], 8) != 0
                       : qovtwvCompup(root->collator, reinterpret_cast<const char*>(a + v.attr[1]),
                                      reinterpret_cast<const char*>(b + v.attr[1]), n) != 0)
            return false;
    }
    return true;
}

}  // namespace

QovStatus AddBenchmarkRowsForQry(BenchmarkRoot* root, const uint8_t* rows, int32_t count, int32_t rowLength,
                                 int32_t set, int32_t sequence, const BenchFoundEntry* entries,
                                 const int32_t* queryCrossing) {
    if (root == nullptr || set < 0 || set >= root->setCount || root->sets[set] == nullptr) return kBad;
    BenchmarkSetDesc* head = root->sets[set];
    for (BenchmarkSetDesc* d = head; d != nullptr; d = d->next) {
        d->rowLength = rowLength;
        if (d->keyBuffer == nullptr) {
            d->keyBuffer = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(rowLength > 0 ? rowLength : 1)));
            if (d->keyBuffer == nullptr) return QOV_S_NOMEM;
            memset(d->keyBuffer, ' ', static_cast<size_t>(rowLength));
        }
    }
    // A crossing marks the first rows of a new query. The tables of every set are remade, not just
    // those of this one, so that a set receiving nothing does not answer with the previous query's
    // rows. Further calls for the same query must pass null, or they would drop what has been
    // gathered.
    if (queryCrossing != nullptr)
        for (int32_t s = 0; s < root->setCount; ++s)
            for (BenchmarkSetDesc* d = root->sets[s]; d != nullptr; d = d->next)
                if (d->varCount > 0 && !remakeQueryTable(root, d, queryCrossing)) return QOV_S_NOMEM;
    BenchmarkSetDesc* d = head;
    while (d != nullptr && d->sequence != sequence) d = d->next;
    if (d == nullptr || d->queryTable == nullptr) return count > 0 ? kBad : QOV_OK;
    if (count <= 0) return QOV_OK;
    const int64_t stride = static_cast<int64_t>(rowLength) + 8;
    // The table keeps pointers into this block, so it comes from the root and is not released
    // here.
    auto* block = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(stride * count)));
    if (block == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* row = block + stride * k;
        memcpy(row, rows + stride * k, static_cast<size_t>(rowLength));
        BenchFoundEntry m{};
        // The entry comes from the separate array or, without one, from behind the row itself.
        // Rows lie rowLength + 8 bytes apart in both cases, and copying avoids a misaligned read.
        memcpy(&m, entries != nullptr ? static_cast<const void*>(&entries[k]) : rows + stride * k + rowLength, 8);
        memcpy(row + rowLength, &m, 8);
        const int32_t r = d->queryTable->insert(d->queryTable, row, row, 0);
        if (r == QOVEAA_INSERTED) continue;
        if (r != QOVEAA_PRESENT) return QOV_S_NOMEM;
        auto* stored = static_cast<uint8_t*>(findIn(d->queryTable, row));
        BenchFoundEntry v{};
        memcpy(&v, stored + rowLength, 8);
        const int32_t av = v.level < 0 ? -v.level : v.level, am = m.level < 0 ? -m.level : m.level;
        // The smaller level is the closer match and replaces the stored row in place, entry
        // included. Both rows have the same table key, so the table stays valid.
        if (av > am) {
            memcpy(stored, row, static_cast<size_t>(stride));
            continue;
        }
        if (av < am) continue;
        /* the same level: summed totals, or a key that is ambiguous over the Captains */
        if (v.level >= 0 && m.level >= 0 && v.rolledUp != 0 && m.rolledUp != 0 &&
            (v.level == 0 || sameLeftOut(root, d, stored, row, av))) {
            // Each Captain totals its own rows, so equal computed totals are parts of one sum: 1
            // from one Captain and 4 from another give 5.
            addValues(d, stored, row);
        } else if (v.level > 0) {
            // Two Captains each held a row that looked unique at this level, so the key is
            // ambiguous after all. Turning the level negative keeps the depth, and a closer match
            // arriving later can still replace it. At level 0 the first row simply stays.
            v.level = -v.level;
            memcpy(stored + rowLength, &v, 8);
        }
    }
    d->rowCount += count;
    return QOV_OK;
}

const uint8_t* findBenchmarkDataGen(BenchmarkRoot* root, const int32_t* codes, const uint8_t* values, int32_t always) {
    if (root == nullptr || root->jointRow == nullptr) return nullptr;
    const BenchmarkSetDesc& j = root->joint;
    // The joint row is one buffer shared by all calls: a result lasts until the next look-up.
    // Starting from the defaults keeps values of the previous key out of sets that match nothing
    // now.
    if (j.defaultRow != nullptr) memcpy(root->jointRow, j.defaultRow, static_cast<size_t>(j.rowLength));
    bool matched = false;
    for (int32_t s = 0; s < root->setCount; ++s) {
        BenchmarkSetDesc* head = root->sets[s];
        if (head == nullptr || head->varCount == 0 || head->jointMap == nullptr) continue;
        BenchmarkSetDesc* last = head;
        while (last->next != nullptr) last = last->next;
        // The last arrangement is preferred if it received rows; otherwise the first one that did
        // is used.
        BenchmarkSetDesc* d = last->rowCount != 0 ? last : nullptr;
        for (BenchmarkSetDesc* e = head; d == nullptr && e != nullptr; e = e->next)
            if (e->rowCount != 0) d = e;
        if (d == nullptr || d->queryTable == nullptr) continue;
        bool skip = false;
        int64_t at = 0;
        for (int32_t c = 0; c < root->classCount && !skip; ++c) {
            const NameInfo& cv = root->classVars[c];
            const int32_t col = d->classMap[c];
            const uint8_t* value = values + at;
            // The values lie one cell per class variable, crossed or not, so the position must
            // advance before any continue, or later variables would read the wrong cell.
            at += cellLength(cv);
            if (col < 0) {
                skip = codes[c] != BENCH_NOT_CROSSED;
                continue;
            }
            const NameInfo& v = d->vars[col];
            if (codes[c] == BENCH_NOT_CROSSED) {
                writeTotal(d->keyBuffer, v);
            } else if (numeric(v)) {
                memcpy(d->keyBuffer + v.attr[1], value, 8);
            } else {
                const int32_t have = valueLength(cv), want = valueLength(v), n = have < want ? have : want;
                memcpy(d->keyBuffer + v.attr[1], value, static_cast<size_t>(n));
                memset(d->keyBuffer + v.attr[1] + n, ' ', static_cast<size_t>(want - n));
            }
        }
        if (skip) continue;
        const auto* row = static_cast<const uint8_t*>(findIn(d->queryTable, d->keyBuffer));
        if (row == nullptr || row == d->defaultRow) continue;
        BenchFoundEntry e{};
        memcpy(&e, row + d->rowLength, 8);
        // A key still ambiguous after the merge contributes nothing; its variables keep their
        // defaults.
        if (e.level < 0) continue;
        matched = true;
        // Each matching set fills in its own variables, so one row can hold a value from one table
        // and a second value from another. Offsets come from head->vars, which requires the
        // arrangements of a chain to share one row layout.
        for (int32_t i = 0; i < head->varCount; ++i) {
            const NameInfo* je = head->jointMap[i];
            if (je == nullptr) continue;
            const NameInfo& v = head->vars[i];
            uint8_t* into = root->jointRow + je->attr[1];
            if (numeric(v)) {
                memcpy(into, row + v.attr[1], 8);
                continue;
            }
            const int32_t have = valueLength(v), want = valueLength(*je), n = have < want ? have : want;
            memcpy(into, row + v.attr[1], static_cast<size_t>(n));
            memset(into + n, ' ', static_cast<size_t>(want - n));
        }
    }
    // With always set, a key that matches nothing still yields the row of defaults.
    return matched || always != 0 ? root->jointRow : nullptr;
}

uint8_t* getBenchmarkVarAddr(const BenchmarkRoot* root, uint8_t* row, int32_t n) {
    if (root == nullptr || row == nullptr || n < 0 || n >= root->joint.varCount) return nullptr;
    int32_t k = 0;
    for (int32_t e = 0; e < root->joint.varCount; ++e) {
        const NameInfo& v = root->joint.vars[e];
        if (v.attr[3] == BENCH_ROLE_KEY) continue;
        // n counts the joint variables that are not keys. With region, DESK, TARGET, BOOK, LIMIT,
        // number 0 is TARGET, 1 is LIMIT, and 2 runs off the list and gives null.
        if (k++ == n) return row + v.attr[1];
    }
    return nullptr;
}

QovStatus buildBenchmarkSetsFromLoads(BenchmarkRoot* root) {
    if (root->sets != nullptr) return QOV_OK;
    root->sets = newChains(root, root->loadCount);
    if (root->sets == nullptr) return QOV_S_NOMEM;
    for (int32_t s = 0; s < root->loadCount; ++s) {
        const BenchmarkSetDesc* load = root->loads[s];
        BenchmarkSetDesc* head = newDesc(root);
        if (head == nullptr) return QOV_S_NOMEM;
        // An unused load still gets an empty head, so set numbers and load numbers stay the same.
        root->sets[s] = head;
        if (load == nullptr || load->varCount == 0) continue;
        head->dataSet = load->dataSet;
        head->partialFlag = load->partialFlag;
        head->rollupFlag = load->rollupFlag;
        head->vars = static_cast<NameInfo*>(rootAlloc(root, sizeof(NameInfo) * static_cast<uint64_t>(load->varCount)));
        if (head->vars == nullptr) return QOV_S_NOMEM;
        memcpy(head->vars, load->vars, sizeof(NameInfo) * static_cast<size_t>(load->varCount));
        head->varCount = load->varCount;
        head->jointCount = load->varCount;
        head->rowLength = rowLengthOf(head->vars, head->varCount);
        head->defaultRow =
            static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(head->rowLength > 0 ? head->rowLength : 1)));
        if (head->defaultRow == nullptr) return QOV_S_NOMEM;
        fillDefault(head->defaultRow, head->rowLength, head->vars, head->varCount);
        BenchmarkSetDesc* at = head;
        for (const BenchmarkSetDesc* l = load; l != nullptr; l = l->next) {
            if (l != load) {
                BenchmarkSetDesc* c = newDesc(root);
                if (c == nullptr) return QOV_S_NOMEM;
                *c = *head;
                // From the second copy on, head->next already points to the first copy; without
                // this reset the chain would loop back on itself.
                c->next = nullptr;
                c->sequence = l->sequence;
                at->next = c;
                at = c;
            }
            at->keyCount = l->keyCount;
            // Key lists and class maps are shared with the load, not copied, so the loads must
            // live as long as the sets.
            at->keyList = l->keyList;
            at->keyListCount = l->keyListCount;
            at->classMap = l->classMap;
        }
    }
    QovStatus st = buildJointList(root, root->sets, root->loadCount);
    if (st == QOV_OK) st = finalizeSetDescription(root, &root->joint);
    // setCount is raised inside the call, hence only once the joint list has been built and
    // finalized.
    if (st == QOV_OK) st = createBenchmarkJointBuffer(root, root->setCount = root->loadCount, root->sets);
    if (st == QOV_OK) publishJointList(root);
    return st;
}

/* ================================================ The exchange */

QovStatus XchgBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n,
                         const int32_t* crossing, int32_t allCaptains) {
    BenchmarkRoot* root = ns->benchRoot;
    const int32_t N = ns->captains;
    if (N <= 0) return QOV_OK;
    QovStatus built = QOV_OK;
    bool madeSets = false;
    if (ns->isGeneral == 0 && allCaptains != 0 && root != nullptr && root->sets == nullptr) {
        built = buildBenchmarkSetsFromLoads(root);
        madeSets = true;
    }
    bool first = true;
    for (int32_t r = 0; r < N; ++r) {
        // A failure to build the sets is held back and reported in round 0. Returning at once
        // would leave the other nodes waiting for this one's transfers.
        QovStatus st = r == 0 ? built : QOV_OK;
        QovStatus got = QOV_OK;
        if (ns->isGeneral != 0) got = ReceiveBenchmarks(ns, r, allCaptains, crossing, &first);
        else if (ns->ownRank == r)
            got = SendBenchmarks(ns, levels, codes, n, allCaptains != 0 ? -1 : ns->generalRank, crossing, &first);
        else if (allCaptains != 0) got = ReceiveBenchmarks(ns, r, 1, crossing, &first);
        if (st == QOV_OK) st = got;
        // Every node joins this sum in each round, even a Captain with nothing to send or receive,
        // so a failure anywhere makes all of them leave in the same round.
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
        if (sum != 0) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, static_cast<QovStatus>(sum));
            return static_cast<QovStatus>(sum);
        }
    }
    // The joint list came into being during this exchange, so methods computed before it are
    // marked for regeneration.
    if (madeSets) qovrskSetNeedToRegenComputedMethods(ns, 1);
    return QOV_OK;
}
