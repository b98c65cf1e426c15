/*
** Internal declarations of the benchmark module (qovbench*.cpp): the
** statuses, the name, row and root helpers and the joint list that the
** descriptions and step 27, the Captains' lookup tables and the query
** look-ups share. Not for includers outside the module; qovbench.h is theirs.
*/
#pragma once

#include "grid/distribution/qovbench.h"

#include <cmath>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/objrollup.h"
#include "methods/qovrskinst.h"
#include "grid/stats/qovstuser.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "skmem.h"

namespace qovbench_internal {

inline constexpr QovStatus kBad = 0x803FC009u;
inline constexpr QovStatus kNoMemBench = ostrelMsg(262);  /* TWVS1_NOMEM_BENCH */
inline constexpr QovStatus kKeyErrors = ostrelMsg(272);   /* TWVS1_BENCH_KEYERRORS */
inline constexpr QovStatus kNoKeys = ostrelMsg(273);      /* TWVS1_BENCH_NOKEYS */
inline constexpr QovStatus kInstVar = ostrelMsg(274);     /* TWVS1_BENCH_IVAR */
inline constexpr QovStatus kNoVars = ostrelMsg(275);      /* TWVS1_BENCH_NOVARS */
inline constexpr QovStatus kClassLength = ostrelMsg(276); /* TWVS1_BENCH_CCLEN */
inline constexpr QovStatus kNoMemTable = ostrelMsg(572);  /* TWVS1_DATAREF_NOMEM */
inline constexpr QovStatus kNoLoad = ostrelMsg(258);      /* the input cannot be opened */

/* Source words of a table as the General broadcasts them. */
inline constexpr int32_t kFromClient = 0;
inline constexpr int32_t kFromStore = 1;
inline constexpr int32_t kRefused = -1;

/* Longest table text the General keeps (an HDFS path or a table name). */
inline constexpr int32_t kTextMax = 1023;

/* ======================================================= Small helpers */

/* Length of a name without trailing blanks and NULs. */
inline int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

inline bool sameName(const NameInfo& a, const NameInfo& b, QOVCollator* coll) {
    const int32_t la = nameLength(a);
    return la == nameLength(b) && qovtwvCompup(coll, a.name, b.name, la) == 0;
}

inline bool numeric(const NameInfo& v) { return v.kind != 0; }
/* Bytes of a value: numeric 8, character its length. */
inline int32_t valueLength(const NameInfo& v) { return numeric(v) ? 8 : (v.attr[0] > 0 ? v.attr[0] : 0); }
/* Bytes of a cell in a packed row: numeric 8, character its length rounded up to 8. */
inline int32_t cellLength(const NameInfo& v) { return numeric(v) ? 8 : (valueLength(v) + 7) / 8 * 8; }

inline uint64_t bitsOf(double x) {
    uint64_t b = 0;
    memcpy(&b, &x, 8);
    return b;
}
inline uint64_t totalBits() { return bitsOf(skMissVal('_')); }
inline uint64_t missingBits() { return bitsOf(skMissVal('.')); }

/* The total marker of a key column: '_' missing in a numeric one, '+' and blanks in a character one. */
inline void writeTotal(uint8_t* row, const NameInfo& v) {
    if (numeric(v)) {
        const uint64_t b = totalBits();
        memcpy(row + v.attr[1], &b, 8);
        return;
    }
    memset(row + v.attr[1], ' ', static_cast<size_t>(valueLength(v)));
    if (valueLength(v) > 0) row[v.attr[1]] = '+';
}

inline bool holdsTotal(const uint8_t* row, const NameInfo& v) {
    if (numeric(v)) {
        uint64_t b = 0;
        memcpy(&b, row + v.attr[1], 8);
        return b == totalBits();
    }
    const int32_t n = valueLength(v);
    if (n == 0 || row[v.attr[1]] != '+') return false;
    for (int32_t i = 1; i < n; ++i)
        if (row[v.attr[1] + i] != ' ') return false;
    return true;
}

/* Blanks, with the standard missing value in every numeric variable's cell. */
inline void fillDefault(uint8_t* row, int32_t length, const NameInfo* vars, int32_t n) {
    memset(row, ' ', static_cast<size_t>(length));
    const uint64_t m = missingBits();
    for (int32_t i = 0; i < n; ++i)
        if (numeric(vars[i]) && vars[i].attr[1] >= 0 && vars[i].attr[1] + 8 <= length)
            memcpy(row + vars[i].attr[1], &m, 8);
}

/* Row length of a variable list: the last one's offset and size. */
inline int32_t rowLengthOf(const NameInfo* vars, int32_t n) {
    if (n <= 0) return 0;
    const NameInfo& last = vars[n - 1];
    const int64_t at = static_cast<int64_t>(last.attr[1]) + (numeric(last) ? 8 : cellLength(last));
    return at > 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : 0;
}

inline void* rootAlloc(BenchmarkRoot* root, uint64_t bytes) {
    return root->pool->alloc(root->pool, bytes, QOV_ALLOC_ZERO);
}

inline char* keepText(BenchmarkRoot* root, const char* text, int32_t n) {
    auto* t = static_cast<char*>(rootAlloc(root, static_cast<uint64_t>(n) + 1));
    if (t != nullptr && n > 0) memcpy(t, text, static_cast<size_t>(n));
    return t;
}

inline const char* tableText(const BenchmarkSetDesc* d) {
    return d->hdfsPath != nullptr ? d->hdfsPath : d->tableName != nullptr ? d->tableName : "";
}

/* A catalogue message with up to two texts to the root's journal. */
inline void note(BenchmarkRoot* root, int32_t level, QovStatus st, const char* a = nullptr, const char* b = nullptr) {
    if (root != nullptr && root->journal != nullptr) qovlStatusToJnl(root->journal, level, st, a, b);
}

/* The sum of a flag over the Captains' communicator. */
inline int32_t captainsSum(NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opSum, ns->workers);
    return v;
}

/* ============================================ Roots and descriptors */

inline BenchmarkSetDesc** newChains(BenchmarkRoot* root, int32_t n) {
    return static_cast<BenchmarkSetDesc**>(
        rootAlloc(root, sizeof(BenchmarkSetDesc*) * static_cast<uint64_t>(n > 0 ? n : 1)));
}

inline BenchmarkSetDesc* newDesc(BenchmarkRoot* root) {
    return static_cast<BenchmarkSetDesc*>(rootAlloc(root, sizeof(BenchmarkSetDesc)));
}

/* M byte copies of the head chained after it, sequence 1 .. M. */
inline bool chainCopies(BenchmarkRoot* root, BenchmarkSetDesc* head, int32_t M) {
    BenchmarkSetDesc* at = head;
    for (int32_t k = 1; k <= M; ++k) {
        BenchmarkSetDesc* c = newDesc(root);
        if (c == nullptr) return false;
        *c = *head;
        c->next = nullptr;
        c->keyList = nullptr;
        c->keyListCount = 0;
        c->sequence = static_cast<int16_t>(k);
        at->next = c;
        at = c;
    }
    return true;
}

inline QoveaaExt* aaOf(BenchmarkRoot* root) {
    if (root->aa == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr)
            root->aa = reinterpret_cast<QoveaaExt*>(h->qovExtensionLoad(h, L"qoveaa", 6, root->journal, nullptr));
    }
    return root->aa;
}

inline void destroyTable(QoveaaTable** t) {
    if (*t != nullptr) (*t)->destroy(*t);
    *t = nullptr;
}

inline void destroyTables(BenchmarkSetDesc* d) {
    destroyTable(&d->full);
    destroyTable(&d->rollup);
    destroyTable(&d->gathered);
    destroyTable(&d->queryTable);
    for (int32_t i = 0; i + 1 < d->keyCount; ++i) {
        if (d->partial != nullptr) destroyTable(&d->partial[i]);
        if (d->rollupPartial != nullptr) destroyTable(&d->rollupPartial[i]);
    }
    if (d->rollupPool != nullptr) d->rollupPool->destroy(d->rollupPool);
    d->rollupPool = nullptr;
}

/* The variable of key column j of an arrangement. */
inline const NameInfo& keyVar(const BenchmarkSetDesc* d, int32_t j) { return d->vars[d->classMap[d->keyList[j]]]; }

/*
** A keyed table on key columns from .. keyCount - 1 of d, values of
** valueBytes bytes; null after the message when it cannot be made.
*/
inline QoveaaTable* newKeyTable(BenchmarkRoot* root, const BenchmarkSetDesc* d, int32_t from, int32_t valueBytes) {
    QoveaaExt* aa = aaOf(root);
    QoveaaTable* t = nullptr;
    if (aa != nullptr) {
        QoveaaParams p{};
        p.kind = QOVEAA_KIND_HASHED;
        p.sizeExponent = 10;
        t = aa->create(aa, &p, 0);
    }
    bool ok = t != nullptr;
    for (int32_t j = from; ok && j < d->keyCount; ++j) {
        const NameInfo& v = keyVar(d, j);
        const QoveaaKeyPart part{valueLength(v), numeric(v) ? QOVEAA_PART_NUMERIC : QOVEAA_PART_CHARACTER, v.attr[1],
                                 0};
        ok = t->addKeyPart(t, &part) == QOV_OK;
    }
    if (ok) ok = t->setLengths(t, d->rowLength, valueBytes) == QOV_OK;
    if (!ok) {
        if (t != nullptr) t->destroy(t);
        note(root, QOV_LVL_ERROR, kKeyErrors);
        return nullptr;
    }
    return t;
}

inline void* findIn(QoveaaTable* t, const void* key) {
    void* v = nullptr;
    if (t != nullptr && t->find(t, key, 0, &v) != QOV_OK) v = nullptr;
    return v;
}

/* Insert, and where the key was there already store the default row in its place (ambiguous). */
inline bool insertOrAmbiguous(QoveaaTable* t, const uint8_t* row, uint8_t* defaultRow) {
    const int32_t r = t->insert(t, row, const_cast<uint8_t*>(row), 0);
    if (r == QOVEAA_PRESENT) return t->replace(t, defaultRow, row, 0) == QOV_OK;
    return r == QOVEAA_INSERTED;
}

/* Add the numeric value columns of from into into: a missing value on either side makes the sum missing. */
inline void addValues(const BenchmarkSetDesc* d, uint8_t* into, const uint8_t* from) {
    for (int32_t i = 0; i < d->varCount; ++i) {
        const NameInfo& v = d->vars[i];
        if (v.attr[3] != BENCH_ROLE_VALUE || !numeric(v)) continue;
        double a = 0, b = 0;
        memcpy(&a, into + v.attr[1], 8);
        memcpy(&b, from + v.attr[1], 8);
        if (std::isnan(a)) continue;
        const double s = std::isnan(b) ? skMissVal('.') : a + b;
        memcpy(into + v.attr[1], &s, 8);
    }
}

/* ============================================== This node's rows */

inline const DSReadData* rowsOf(NodeState* ns, int32_t dataSet) {
    auto* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, BENCH_DS_TYPE, dataSet);
    return d != nullptr && d->read != nullptr && d->read->rowLength > 0 ? d->read : nullptr;
}

/*
** The joint list from the chains' heads: the union by name in order of
** first appearance, offsets of the joint row, over each head's first
** jointCount variables (those of a table the hierarchy check dropped
** count too).
*/
QovStatus buildJointList(BenchmarkRoot* root, BenchmarkSetDesc** heads, int32_t n);

/* The view of the joint list that the compute-program generator reads. */
void publishJointList(BenchmarkRoot* root);

}  // namespace qovbench_internal
