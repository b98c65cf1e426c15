/*
** Benchmark tables on the grid (step 27): the descriptions from the
** client and their key arrangements, the joint benchmark variable list,
** the Captains' keyed lookup tables with partial keys and roll-up, and the
** look-ups and merge of the query code. Called by the step dispatchers, the
** benchmark exchange of the queries and the node clean-up.
*/
#include "grid/distribution/qovbench.h"

#include <cmath>
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskccvars.h"
#include "grid/merge/ostrelcq.h"
#include "grid/query/ostrelgqpost.h"
#include "grid/standin/standin.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "skmem.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr QovStatus kNoMemBench = ostrelMsg(262);   /* TWVS1_NOMEM_BENCH */
constexpr QovStatus kKeyErrors = ostrelMsg(272);    /* TWVS1_BENCH_KEYERRORS */
constexpr QovStatus kNoKeys = ostrelMsg(273);       /* TWVS1_BENCH_NOKEYS */
constexpr QovStatus kInstVar = ostrelMsg(274);      /* TWVS1_BENCH_IVAR */
constexpr QovStatus kNoVars = ostrelMsg(275);       /* TWVS1_BENCH_NOVARS */
constexpr QovStatus kClassLength = ostrelMsg(276);  /* TWVS1_BENCH_CCLEN */
constexpr QovStatus kNoMemTable = ostrelMsg(572);   /* TWVS1_DATAREF_NOMEM */
constexpr QovStatus kNoLoad = ostrelMsg(258);       /* the input cannot be opened */

/* Source words of a table as the General broadcasts them. */
constexpr int32_t kFromClient = 0;
constexpr int32_t kFromStore = 1;
constexpr int32_t kRefused = -1;

/* Longest table text the General keeps (an HDFS path or a table name). */
constexpr int32_t kTextMax = 1023;

/* ======================================================= Small helpers */

/* Length of a name without trailing blanks and NULs. */
int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}

bool sameName(const NameInfo& a, const NameInfo& b, QOVCollator* coll) {
    const int32_t la = nameLength(a);
    return la == nameLength(b) && qovtwvCompup(coll, a.name, b.name, la) == 0;
}

bool numeric(const NameInfo& v) { return v.kind != 0; }
/* Bytes of a value: numeric 8, character its length. */
int32_t valueLength(const NameInfo& v) { return numeric(v) ? 8 : (v.attr[0] > 0 ? v.attr[0] : 0); }
/* Bytes of a cell in a packed row: numeric 8, character its length rounded up to 8. */
int32_t cellLength(const NameInfo& v) { return numeric(v) ? 8 : (valueLength(v) + 7) / 8 * 8; }

uint64_t bitsOf(double x) {
    uint64_t b = 0;
    memcpy(&b, &x, 8);
    return b;
}
uint64_t totalBits() { return bitsOf(skMissVal('_')); }
uint64_t missingBits() { return bitsOf(skMissVal('.')); }

/* The total marker of a key column: '_' missing in a numeric one, '+' and blanks in a character one. */
void writeTotal(uint8_t* row, const NameInfo& v) {
    if (numeric(v)) {
        const uint64_t b = totalBits();
        memcpy(row + v.attr[1], &b, 8);
        return;
    }
    memset(row + v.attr[1], ' ', static_cast<size_t>(valueLength(v)));
    if (valueLength(v) > 0) row[v.attr[1]] = '+';
}

bool holdsTotal(const uint8_t* row, const NameInfo& v) {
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
void fillDefault(uint8_t* row, int32_t length, const NameInfo* vars, int32_t n) {
    memset(row, ' ', static_cast<size_t>(length));
    const uint64_t m = missingBits();
    for (int32_t i = 0; i < n; ++i)
        if (numeric(vars[i]) && vars[i].attr[1] >= 0 && vars[i].attr[1] + 8 <= length) memcpy(row + vars[i].attr[1], &m, 8);
}

/* Row length of a variable list: the last one's offset and size. */
int32_t rowLengthOf(const NameInfo* vars, int32_t n) {
    if (n <= 0) return 0;
    const NameInfo& last = vars[n - 1];
    const int64_t at = static_cast<int64_t>(last.attr[1]) + (numeric(last) ? 8 : cellLength(last));
    return at > 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : 0;
}

void* rootAlloc(BenchmarkRoot* root, uint64_t bytes) { return root->pool->alloc(root->pool, bytes, QOV_ALLOC_ZERO); }

char* keepText(BenchmarkRoot* root, const char* text, int32_t n) {
    auto* t = static_cast<char*>(rootAlloc(root, static_cast<uint64_t>(n) + 1));
    if (t != nullptr && n > 0) memcpy(t, text, static_cast<size_t>(n));
    return t;
}

const char* tableText(const BenchmarkSetDesc* d) {
    return d->hdfsPath != nullptr ? d->hdfsPath : d->tableName != nullptr ? d->tableName : "";
}

/* A catalogue message with up to two texts to the root's journal. */
void note(BenchmarkRoot* root, int32_t level, QovStatus st, const char* a = nullptr, const char* b = nullptr) {
    if (root != nullptr && root->journal != nullptr) qovlStatusToJnl(root->journal, level, st, a, b);
}

/* The sum of a flag over the Captains' communicator. */
int32_t captainsSum(NodeState* ns, int32_t v) {
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opSum, ns->workers);
    return v;
}

/* ============================================ Roots and descriptors */

/* A new root in its own pool, its header from the node; null without memory. */
BenchmarkRoot* newRoot(NodeState* ns) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"BenchmarkPool", nullptr);
    if (pool == nullptr) return nullptr;
    auto* root = static_cast<BenchmarkRoot*>(pool->alloc(pool, sizeof(BenchmarkRoot), QOV_ALLOC_ZERO));
    if (root == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    root->pool = pool;
    root->journal = ns->taskJnl;
    root->classCount = ns->keyVars != nullptr ? ns->keyVarCount : 0;
    root->classVars = ns->keyVars;
    root->runType = ns->options.runType;
    root->transcoder = ns->toWide;
    root->node = ns;
    return root;
}

BenchmarkSetDesc** newChains(BenchmarkRoot* root, int32_t n) {
    return static_cast<BenchmarkSetDesc**>(rootAlloc(root, sizeof(BenchmarkSetDesc*) * static_cast<uint64_t>(n > 0 ? n : 1)));
}

BenchmarkSetDesc* newDesc(BenchmarkRoot* root) {
    return static_cast<BenchmarkSetDesc*>(rootAlloc(root, sizeof(BenchmarkSetDesc)));
}

/* M byte copies of the head chained after it, sequence 1 .. M. */
bool chainCopies(BenchmarkRoot* root, BenchmarkSetDesc* head, int32_t M) {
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

QoveaaExt* aaOf(BenchmarkRoot* root) {
    if (root->aa == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        if (h != nullptr)
            root->aa = reinterpret_cast<QoveaaExt*>(h->qovExtensionLoad(h, L"qoveaa", 6, root->journal, nullptr));
    }
    return root->aa;
}

void destroyTable(QoveaaTable** t) {
    if (*t != nullptr) (*t)->destroy(*t);
    *t = nullptr;
}

void destroyTables(BenchmarkSetDesc* d) {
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
const NameInfo& keyVar(const BenchmarkSetDesc* d, int32_t j) { return d->vars[d->classMap[d->keyList[j]]]; }

/*
** A keyed table on key columns from .. keyCount - 1 of d, values of
** valueBytes bytes; null after the message when it cannot be made.
*/
QoveaaTable* newKeyTable(BenchmarkRoot* root, const BenchmarkSetDesc* d, int32_t from, int32_t valueBytes) {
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
        const QoveaaKeyPart part{valueLength(v), numeric(v) ? QOVEAA_PART_NUMERIC : QOVEAA_PART_CHARACTER, v.attr[1], 0};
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

void* findIn(QoveaaTable* t, const void* key) {
    void* v = nullptr;
    if (t != nullptr && t->find(t, key, 0, &v) != QOV_OK) v = nullptr;
    return v;
}

/* Insert, and where the key was there already store the default row in its place (ambiguous). */
bool insertOrAmbiguous(QoveaaTable* t, const uint8_t* row, uint8_t* defaultRow) {
    const int32_t r = t->insert(t, row, const_cast<uint8_t*>(row), 0);
    if (r == QOVEAA_PRESENT) return t->replace(t, defaultRow, row, 0) == QOV_OK;
    return r == QOVEAA_INSERTED;
}

/* Add the numeric value columns of from into into: a missing value on either side makes the sum missing. */
void addValues(const BenchmarkSetDesc* d, uint8_t* into, const uint8_t* from) {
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

struct RowWalk {
    const DSReadData* r;
    int32_t block;
    int64_t at;
};

const DSReadData* rowsOf(NodeState* ns, int32_t dataSet) {
    auto* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, BENCH_DS_TYPE, dataSet);
    return d != nullptr && d->read != nullptr && d->read->rowLength > 0 ? d->read : nullptr;
}

const uint8_t* nextRow(RowWalk& w) {
    if (w.r == nullptr) return nullptr;
    while (w.block < w.r->blockCount) {
        const DSReadBlock& b = w.r->blocks[w.block];
        if (w.at + w.r->rowLength <= b.length) {
            const uint8_t* row = b.data + w.at;
            w.at += w.r->rowLength;
            return row;
        }
        ++w.block;
        w.at = 0;
    }
    return nullptr;
}

}  // namespace

/* ================================================= Descriptions */

QovStatus finalizeSetDescription(BenchmarkRoot* root, BenchmarkSetDesc* head) {
    const int32_t K = root->classCount;
    for (BenchmarkSetDesc* d = head; d != nullptr; d = d->next) {
        d->classMap = static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(K > 0 ? K : 1)));
        if (d->classMap == nullptr) return QOV_S_NOMEM;
        for (int32_t c = 0; c < K; ++c) d->classMap[c] = d->keyList != nullptr ? BENCH_MAP_OUTSIDE : BENCH_MAP_NO_COLUMN;
        if (d->keyList != nullptr)
            for (int32_t j = 0; j < d->keyListCount; ++j) d->classMap[d->keyList[j]] = BENCH_MAP_NO_COLUMN;
        d->keyCount = 0;
    }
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
        d->keyList = static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(d->keyCount > 0 ? d->keyCount : 1)));
        if (d->keyList == nullptr) return QOV_S_NOMEM;
        int32_t n = 0;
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

QovStatus createBenchmarkJointBuffer(BenchmarkRoot* root, int32_t setCount, BenchmarkSetDesc** sets) {
    BenchmarkSetDesc& j = root->joint;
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
        for (int32_t i = 0; i < h->varCount; ++i)
            for (int32_t e = 0; e < j.varCount && h->jointMap[i] == nullptr; ++e)
                if (sameName(h->vars[i], j.vars[e], root->collator)) h->jointMap[i] = &j.vars[e];
    }
    return QOV_OK;
}

namespace {

/*
** The joint list from the chains' heads: the union by name in order of
** first appearance, offsets of the joint row, over each head's first
** jointCount variables (those of a table the hierarchy check dropped
** count too).
*/
QovStatus buildJointList(BenchmarkRoot* root, BenchmarkSetDesc** heads, int32_t n) {
    int32_t room = 0;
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
            v = h->vars[i];
            v.text = nullptr;
            v.textLength = 0;
            v.attr[1] = at;
            at += cellLength(v);
        }
    }
    j.rowLength = at;
    return QOV_OK;
}

/* Key lists the client sends for M arrangements, kept on the descriptors (the last copy takes none). */
struct KeyLists {
    int32_t M;                  /* hierarchies */
    bool    bad;                /* a list over BENCH_KEYS_MAX or naming an index outside the class list */
};

/*
** Classify the columns of one table against the class and instrument
** variables (General). The head's variables and count; 0 for an unusable
** table after its message. Kept columns may also be kept by a table the
** hierarchy check then drops: those come back through the joint list.
*/
QovStatus classifyColumns(BenchmarkRoot* root, NodeState* ns, BenchmarkSetDesc* head, NameInfo* cols, int32_t n) {
    head->varCount = 0;
    int32_t keys = 0, values = 0;
    int32_t* role = static_cast<int32_t*>(rootAlloc(root, 4ull * static_cast<uint64_t>(n > 0 ? n : 1)));
    if (role == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        role[i] = BENCH_ROLE_VALUE;
        for (int32_t c = 0; c < root->classCount && role[i] == BENCH_ROLE_VALUE; ++c) {
            const NameInfo& cv = root->classVars[c];
            if (!sameName(cols[i], cv, root->collator)) continue;
            role[i] = BENCH_ROLE_KEY;
            if (valueLength(cols[i]) != valueLength(cv)) {
                char name[33] = {};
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

/* The type-9 instances of the step: n sets from the client (2 on the General, 3 on a Captain). */
QovStatus activateTables(NodeState* ns, int32_t n) {
    DSController* ctl = QovDSCtrlOf(ns);
    if (ctl == nullptr) return QOV_S_NOMEM;
    const int32_t kind = ns->isGeneral != 0 ? 2 : 3;
    QovDSTypeCleanup(ctl, BENCH_DS_TYPE);
    auto* pairs = static_cast<int32_t*>(ostrelAlloc(ns, 8ull * static_cast<uint64_t>(n)));
    if (pairs == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        pairs[2 * i] = kind;
        pairs[2 * i + 1] = i;
    }
    const QovStatus st = QovDSTypeSetActive(ctl, BENCH_DS_TYPE, kind, 0, 1, n, pairs);
    ostrelFree(ns, pairs);
    return st;
}

/* Set dataSet of type 9 reads from the store (kind 5) instead of the client. */
void fromStore(NodeState* ns, int32_t dataSet) {
    DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), BENCH_DS_TYPE, dataSet);
    if (d != nullptr) d->kind = 5;
}

/* The view of the joint list that the compute-program generator reads. */
void publishJointList(BenchmarkRoot* root) {
    if (root->store == nullptr) root->store = static_cast<BenchmarkStore*>(rootAlloc(root, sizeof(BenchmarkStore)));
    if (root->store == nullptr) return;
    root->store->vars = root->joint.vars;
    root->store->count = root->joint.varCount;
    root->store->recordLength = root->joint.rowLength;
    root->node->benchStore = root->store;
}

/* Benchmarks off on this node: the root released, the switch cleared. */
void benchmarksOff(NodeState* ns) {
    ns->benchStore = nullptr;
    cleanupBenchmarks(&ns->benchRoot);
    ns->benchmarks = 0;
}

}  // namespace

/* ======================================================= Step 27 */

QovStatus receiveBenchmarkDescs(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t N = 0;
    QovStatus st = ostrelReadInt(g, &N);
    if (st == QOV_OK && N < 0) st = kBad;
    int32_t sent = st == QOV_OK ? N : -1;
    ostrelBcastInt(&sent, G);
    if (st != QOV_OK) return st;
    if (N == 0) {
        ns->benchmarks = 0;
        return QOV_OK;
    }
    cleanupBenchmarks(&ns->benchRoot);
    BenchmarkRoot* root = newRoot(ns);
    ns->benchRoot = root;
    if (root != nullptr) {
        root->sets = newChains(root, N);
        root->setCount = root->sets != nullptr ? N : 0;
    }
    QovStatus failed = root == nullptr || root->sets == nullptr ? QOV_S_NOMEM : activateTables(ns, N);
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (ctl != nullptr) ctl->general = g;
    BenchmarkSetDesc scratch{};
    NameInfo none{};
    for (int32_t s = 0; s < N; ++s) {
        BenchmarkSetDesc* head = failed == QOV_OK ? newDesc(root) : nullptr;
        if (head == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
        if (head == nullptr) {
            scratch = BenchmarkSetDesc{};
            head = &scratch;
        } else {
            root->sets[s] = head;
        }
        int32_t words[3] = {};
        for (int32_t& w : words)
            if (st == QOV_OK) st = ostrelReadInt(g, &w);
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
        int32_t source = st != QOV_OK || head == &scratch || badSet ? kRefused : L > 0 ? kFromStore : kFromClient;
        ostrelBcastInt(&source, G);
        NameInfo* cols = nullptr;
        int32_t ncols = 0;
        if (source == kFromStore) fromStore(ns, head->dataSet);
        if (source != kRefused) {
            const QovStatus vl = QovDSTypeVarsLoad(ns, ctl, BENCH_DS_TYPE, head->dataSet, L > 0 ? text : nullptr);
            if (vl == QOV_S_NOMEM) note(root, QOV_LVL_ERROR, kNoMemBench, tableText(head));
            if (vl != QOV_OK && failed == QOV_OK) failed = vl;
            cols = const_cast<NameInfo*>(QovDSTypeGetReadVars(ctl, BENCH_DS_TYPE, head->dataSet, &ncols));
        } else if (st == QOV_OK && L <= 0) {
            /* the client's column block still comes: count and records, read and dropped */
            int32_t c = 0;
            st = ostrelReadInt(g, &c);
            for (int32_t i = 0; st == QOV_OK && i < c; ++i) {
                st = ostrel_gridReadNameInfo(g, &none, 1);
                ostrelFree(ns, none.text);
                none = NameInfo{};
            }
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
            head->jointCount = head->varCount;
            /* its columns still join the joint list */
            if (head->varCount > 0 && M > 0 && !hierarchiesCovered(root, head)) head->varCount = 0;
        }
        int32_t count = head != &scratch && st == QOV_OK ? head->varCount : 0;
        for (BenchmarkSetDesc* c = head->next; head != &scratch && c != nullptr; c = c->next) {
            c->vars = head->vars;
            c->varCount = head->varCount;
        }
        ostrelBcastInt(&count, G);
        if (st == QOV_OK) st = ostrelWriteInt(ns, count);
        if (count == 0) continue;
        head->rowLength = rowLengthOf(head->vars, head->varCount);
        for (BenchmarkSetDesc* c = head->next; c != nullptr; c = c->next) c->rowLength = head->rowLength;
        ostrel_bcastNameInfo(ns->base.pool, head->vars, count, G, t->commWorld, ns->ownRank);
        ostrelBcastInt(&M, G);
        d = head;
        for (int32_t k = 0; k < M; ++k, d = d->next) {
            int32_t c = d->keyListCount;
            ostrelBcastInt(&c, G);
            if (c > 0) ostrel_MPI_Bcast(d->keyList, c, t->typeInt32, G, t->commWorld);
        }
    }
    /* the joint list: every usable table's columns, and those of tables only the hierarchy check dropped */
    if (failed == QOV_OK && st == QOV_OK) failed = buildJointList(root, root->sets, N);
    const BenchmarkSetDesc& j = root != nullptr ? root->joint : scratch;
    const int32_t jn = failed == QOV_OK && st == QOV_OK ? j.varCount : 0;
    if (st == QOV_OK) st = ostrelWriteInt(ns, jn);
    for (int32_t e = 0; e < jn && st == QOV_OK; ++e) {
        const NameInfo& v = j.vars[e];
        char name[32] = {};
        memcpy(name, v.name, 32);
        const uint8_t kind = numeric(v) ? 1 : 0;
        const int32_t words[4] = {valueLength(v), v.attr[1], 0, v.attr[3] == BENCH_ROLE_KEY ? 1 : -1};
        st = QOVWriteToClient(ns->client, name, 32);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &kind, 1);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[0], 4);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[1], 4);
        if (st == QOV_OK) st = QOVWriteToClient(ns->client, &words[3], 4);
    }
    if (journalsToClient(g, 1) != QOV_OK && st == QOV_OK) st = kBad;
    /* the rows of every usable table, dealt to the Captains */
    for (int32_t s = 0; root != nullptr && root->sets != nullptr && s < N; ++s) {
        BenchmarkSetDesc* h = root->sets[s];
        if (h == nullptr || h->varCount == 0) continue;
        DSReadData* r = nullptr;
        const QovStatus dl = QovDSTypeDataLoad(ns, ctl, BENCH_DS_TYPE, h->dataSet, &r);
        if (dl != QOV_OK && failed == QOV_OK) failed = dl;
    }
    if (st != QOV_OK) return st;
    if (failed != QOV_OK) return failed;
    for (int32_t s = 0; s < N; ++s)
        if (root->sets[s]->varCount > 0 && (st = finalizeSetDescription(root, root->sets[s])) != QOV_OK) return st;
    if ((st = finalizeSetDescription(root, &root->joint)) != QOV_OK) return st;
    if ((st = createBenchmarkJointBuffer(root, N, root->sets)) != QOV_OK) return st;
    publishJointList(root);
    return QOV_OK;
}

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
    cleanupBenchmarks(&ns->benchRoot);
    BenchmarkRoot* root = newRoot(ns);
    ns->benchRoot = root;
    if (root != nullptr) {
        root->loads = newChains(root, N);
        root->loadCount = root->loads != nullptr ? N : 0;
    }
    QovStatus failed = root == nullptr || root->loads == nullptr ? QOV_S_NOMEM : activateTables(ns, N);
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    /* which tables the General deals rows of, known even where the descriptions could not be kept */
    int32_t fixed[256] = {};
    int32_t* usable = N <= 256 ? fixed : static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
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
            if (vl != QOV_OK && vl != kNoLoad && failed == QOV_OK) failed = vl;
        }
        int32_t count = 0;
        ostrelBcastInt(&count, G);
        usable[s] = count > 0 ? head->dataSet : -1;
        if (count <= 0) {
            head->varCount = 0;
            continue;
        }
        NameInfo one{};
        NameInfo* vars = head != &scratch ? static_cast<NameInfo*>(rootAlloc(root, sizeof(NameInfo) * static_cast<uint64_t>(count)))
                                          : nullptr;
        if (vars == nullptr && failed == QOV_OK) failed = QOV_S_NOMEM;
        for (int32_t i = 0; i < count; ++i) {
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
            if (kc > 0) qovrSendRecvBcast(list, kc, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &failed);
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
        if (rows != nullptr && rows->rowLength < h->rowLength && failed == QOV_OK) failed = kBad;
    }
    if (usable != fixed) ostrelFree(ns, usable);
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
            const QovStatus aa = setupAAFromTable(ns, d);
            if (aa != QOV_OK && failed == QOV_OK) failed = aa;
            if (d->next != nullptr) d->next->keyBuffer = h->keyBuffer;
        }
    }
    root->joint.rowLength = 0;
    for (int32_t s = 0; s < N && root->joint.rowLength == 0; ++s) root->joint.rowLength = root->loads[s]->rowLength;
    if (failed != QOV_OK || root->joint.rowLength == 0) {
        benchmarksOff(ns);
        return failed != QOV_OK ? kBad : QOV_OK;
    }
    return QOV_OK;
}

/* ================================================ Lookup tables */

QovStatus setupAAFromTable(NodeState* ns, BenchmarkSetDesc* d) {
    BenchmarkRoot* root = ns->benchRoot;
    bool failed = false;
    const int32_t kc = d->keyCount;
    d->full = newKeyTable(root, d, 0, d->rowLength);
    failed = d->full == nullptr;
    if (!failed && d->partialFlag != 0 && kc > 1) {
        d->partial = static_cast<QoveaaTable**>(rootAlloc(root, sizeof(QoveaaTable*) * static_cast<uint64_t>(kc - 1)));
        failed = d->partial == nullptr;
        for (int32_t i = 1; !failed && i < kc; ++i) failed = (d->partial[i - 1] = newKeyTable(root, d, i, d->rowLength)) == nullptr;
    }
    /* a single key column rolls up to the grand total too, so it gets its roll-up table */
    if (!failed && d->rollupFlag != 0 && d->partialFlag != 0 && kc >= 1) {
        failed = (d->rollup = newKeyTable(root, d, 0, d->rowLength)) == nullptr;
        if (!failed && kc > 1) {
            d->rollupPartial = static_cast<QoveaaTable**>(rootAlloc(root, sizeof(QoveaaTable*) * static_cast<uint64_t>(kc - 1)));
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
        d->gathered = d->rollupPool != nullptr ? newKeyTable(root, d, 0, d->rowLength) : nullptr;
        failed = d->gathered == nullptr;
    }
    /* this node's rows: full key, partial keys (a second row makes a key ambiguous), user totals */
    const NameInfo* lastKey = kc > 0 ? &keyVar(d, kc - 1) : nullptr;
    RowWalk w{rowsOf(ns, d->dataSet), 0, 0};
    d->rowCount = 0;
    for (const uint8_t* row = nextRow(w); !failed && row != nullptr; row = nextRow(w)) {
        ++d->rowCount;
        if (d->full->insert(d->full, row, const_cast<uint8_t*>(row), 0) < 0) failed = true;
        for (int32_t i = 1; !failed && d->partial != nullptr && i < kc; ++i)
            failed = !insertOrAmbiguous(d->partial[i - 1], row, d->defaultRow);
        if (!failed && d->gathered != nullptr && lastKey != nullptr && holdsTotal(row, *lastKey)) {
            auto* n = static_cast<BenchRollupRow*>(d->rollupPool->alloc(d->rollupPool, sizeof(BenchRollupRow), QOV_ALLOC_ZERO));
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
    /* the Captains' user totals to every Captain, one Captain's turn after another */
    GridFunctionSlots* t = ostrelTable();
    const int32_t N = ns->captains;
    uint8_t* room = nullptr;
    if (rolls && N > 1) {
        if (captainsSum(ns, failed ? 1 : 0) != 0) {
            note(root, QOV_LVL_ERROR, kNoMemTable, tableText(d));
            destroyTables(d);
            return QOV_S_NOMEM;
        }
        d->totalRollupRows = captainsSum(ns, d->ownRollupRows);
        const int64_t others = static_cast<int64_t>(d->totalRollupRows - d->ownRollupRows) * d->rowLength;
        room = others > 0 ? static_cast<uint8_t*>(d->rollupPool->alloc(d->rollupPool, static_cast<uint64_t>(others), 0)) : nullptr;
        if (captainsSum(ns, others > 0 && room == nullptr ? 1 : 0) != 0) {
            note(root, QOV_LVL_ERROR, kNoMemTable, tableText(d));
            destroyTables(d);
            return QOV_S_NOMEM;
        }
        int64_t used = 0;
        for (int32_t r = 0; r < N; ++r) {
            if (r == ns->ownRank) {
                for (BenchRollupRow* n = d->rollupHead; n != nullptr; n = n->next) {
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
        RowWalk again{rowsOf(ns, d->dataSet), 0, 0};
        for (const uint8_t* row = nextRow(again); !failed && row != nullptr; row = nextRow(again)) {
            memcpy(work, row, static_cast<size_t>(d->rowLength));
            bool changed = false;
            for (int32_t i = kc - 1; i >= 0 && !failed; --i) {
                const NameInfo& v = keyVar(d, i);
                const bool was = holdsTotal(work, v);
                writeTotal(work, v);
                if (was && !changed) continue;
                changed = true;
                if (findIn(d->full, work) != nullptr || findIn(d->gathered, work) != nullptr) break;
                auto* stored = static_cast<uint8_t*>(findIn(d->rollup, work));
                if (stored != nullptr) {
                    addValues(d, stored, work);
                    continue;
                }
                auto* copy = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(d->rowLength)));
                failed = copy == nullptr;
                if (failed) break;
                memcpy(copy, work, static_cast<size_t>(d->rowLength));
                failed = d->rollup->insert(d->rollup, copy, copy, 0) < 0;
                for (int32_t p = 1; !failed && d->rollupPartial != nullptr && p < kc; ++p)
                    failed = !insertOrAmbiguous(d->rollupPartial[p - 1], copy, d->defaultRow);
            }
        }
    }
    if (rolls) {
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
        for (int32_t s = 0; chains != nullptr && s < n; ++s)
            for (BenchmarkSetDesc* d = chains[s]; d != nullptr; d = d->next) destroyTables(d);
    }
    QOVHandle* h = Exported_QOVHandle;
    if (root->aa != nullptr && h != nullptr) h->qovExtensionRelease(h, &root->aa->base);
    if (root->node != nullptr && root->node->benchStore == root->store) root->node->benchStore = nullptr;
    QOVPool* pool = root->pool;
    *rootp = nullptr;
    pool->destroy(pool);
}

int32_t getNumBenchmarkSets(const BenchmarkRoot* root) { return root != nullptr ? root->setCount : 0; }
int32_t getNumBenchmarkLoads(const BenchmarkRoot* root) { return root != nullptr ? root->loadCount : 0; }
int32_t getBenchmarkRowLength(const BenchmarkRoot* root) { return root != nullptr ? root->joint.rowLength : 0; }
int32_t getBMarkLoadRowLength(const BenchmarkRoot* root, int32_t i) {
    return root != nullptr && i >= 0 && i < root->loadCount && root->loads[i] != nullptr ? root->loads[i]->rowLength : 0;
}
const NameInfo* getBenchmarkJointVars(const BenchmarkRoot* root, int32_t* count) {
    if (count != nullptr) *count = root != nullptr ? root->joint.varCount : 0;
    return root != nullptr ? root->joint.vars : nullptr;
}

/* ============================================== Query look-ups */

namespace {

/* The arrangement that serves a query crossing the class variables of codes (see the chain's rules). */
BenchmarkSetDesc* chooseDesc(BenchmarkRoot* root, BenchmarkSetDesc* head, const int32_t* codes) {
    if (head->next == nullptr) return head;
    bool total = true;
    for (int32_t c = 0; c < root->classCount && total; ++c) total = codes[c] == BENCH_NOT_CROSSED;
    head->allTotals = total ? 1 : 0;
    BenchmarkSetDesc* d = head;
    if (total) {
        while (d->next != nullptr && d->partialFlag != 0) d = d->next;
        return d;
    }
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
    for (int32_t c = 0; c < root->classCount; ++c) {
        const int32_t col = d->classMap[c];
        if (col < 0) {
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
    if (row != nullptr && row == d->defaultRow) {
        if (ambiguous != nullptr) *ambiguous = true;
        return nullptr;
    }
    return row;
}

/* The partial tables of d while their left-out key columns are not crossed; level i of a hit. */
const uint8_t* partialHit(const BenchmarkSetDesc* d, QoveaaTable** tables, const int32_t* codes, int32_t* level,
                          bool* ambiguous) {
    for (int32_t i = 1; tables != nullptr && i < d->keyCount; ++i) {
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
    if (head->rowCount == 0) return nullptr;
    if (head->chosen == nullptr) head->chosen = chooseDesc(root, head, codes);
    BenchmarkSetDesc* d = head->chosen;
    if (!buildKey(root, d, codes, levels)) return nullptr;
    *e = BenchFoundEntry{0, 0};
    if (const uint8_t* row = hit(d, d->full, nullptr); row != nullptr) return row;
    e->rolledUp = 1;
    if (const uint8_t* row = hit(d, d->rollup, nullptr); row != nullptr) return row;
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
            head->chosen = head;
        }
        return row;
    }
    bool amb = false, ambRolled = false;
    int32_t level = 0, ambLevel = 0;
    e->rolledUp = 0;
    const uint8_t* row = partialHit(d, d->partial, codes, &level, &amb);
    if (row == nullptr) {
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
    return d->keyBuffer;
}

}  // namespace

int32_t countBenchmarkRowsCpn(BenchmarkRoot* root, const int32_t* codes, int32_t stride, int32_t n,
                              const CCVarLevels* levels, int32_t i, int32_t* sequence) {
    *sequence = 0;
    if (root == nullptr || i < 0 || i >= root->loadCount || root->loads[i] == nullptr) return 0;
    BenchmarkSetDesc* head = root->loads[i];
    head->chosen = nullptr;
    int32_t found = 0;
    for (int32_t k = 0; k < n; ++k) {
        BenchFoundEntry e{};
        found += lookUp(root, head, codes + static_cast<int64_t>(k) * stride, levels, &e) != nullptr ? 1 : 0;
    }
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
    if (d->partialFlag == 0 && d->queryTable != nullptr) return d->queryTable->clear(d->queryTable) == QOV_OK;
    destroyTable(&d->queryTable);
    if (d->keyCount == 0) return true;
    int32_t from = 0;
    if (d->partialFlag != 0)
        while (from < d->keyCount && crossing[d->keyList[from]] == BENCH_NOT_CROSSED) ++from;
    /* nothing crossed: the rows found all hold the total marker in the last key column, which keys them alike */
    if (from == d->keyCount) from = d->keyCount - 1;
    d->queryTable = newKeyTable(root, d, from, d->rowLength + 8);
    return d->queryTable != nullptr;
}

/* Equal left-out key columns of two rolled-up partial totals (character ignoring case, numeric by bits). */
bool sameLeftOut(BenchmarkRoot* root, const BenchmarkSetDesc* d, const uint8_t* a, const uint8_t* b, int32_t levels) {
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
    if (queryCrossing != nullptr)
        for (int32_t s = 0; s < root->setCount; ++s)
            for (BenchmarkSetDesc* d = root->sets[s]; d != nullptr; d = d->next)
                if (d->varCount > 0 && !remakeQueryTable(root, d, queryCrossing)) return QOV_S_NOMEM;
    BenchmarkSetDesc* d = head;
    while (d != nullptr && d->sequence != sequence) d = d->next;
    if (d == nullptr || d->queryTable == nullptr) return count > 0 ? kBad : QOV_OK;
    if (count <= 0) return QOV_OK;
    const int64_t stride = static_cast<int64_t>(rowLength) + 8;
    auto* block = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(stride * count)));
    if (block == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < count; ++k) {
        uint8_t* row = block + stride * k;
        memcpy(row, rows + stride * k, static_cast<size_t>(rowLength));
        BenchFoundEntry m{};
        memcpy(&m, entries != nullptr ? static_cast<const void*>(&entries[k]) : rows + stride * k + rowLength, 8);
        memcpy(row + rowLength, &m, 8);
        const int32_t r = d->queryTable->insert(d->queryTable, row, row, 0);
        if (r == QOVEAA_INSERTED) continue;
        if (r != QOVEAA_PRESENT) return QOV_S_NOMEM;
        auto* stored = static_cast<uint8_t*>(findIn(d->queryTable, row));
        BenchFoundEntry v{};
        memcpy(&v, stored + rowLength, 8);
        const int32_t av = v.level < 0 ? -v.level : v.level, am = m.level < 0 ? -m.level : m.level;
        if (av > am) {
            memcpy(stored, row, static_cast<size_t>(stride));
            continue;
        }
        if (av < am) continue;
        /* the same level: summed totals, or a key that is ambiguous over the Captains */
        if (v.level >= 0 && m.level >= 0 && v.rolledUp != 0 && m.rolledUp != 0 &&
            (v.level == 0 || sameLeftOut(root, d, stored, row, av))) {
            addValues(d, stored, row);
        } else if (v.level > 0) {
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
    if (j.defaultRow != nullptr) memcpy(root->jointRow, j.defaultRow, static_cast<size_t>(j.rowLength));
    bool matched = false;
    for (int32_t s = 0; s < root->setCount; ++s) {
        BenchmarkSetDesc* head = root->sets[s];
        if (head == nullptr || head->varCount == 0 || head->jointMap == nullptr) continue;
        BenchmarkSetDesc* last = head;
        while (last->next != nullptr) last = last->next;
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
        if (e.level < 0) continue;
        matched = true;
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
    return matched || always != 0 ? root->jointRow : nullptr;
}

uint8_t* getBenchmarkVarAddr(const BenchmarkRoot* root, uint8_t* row, int32_t n) {
    if (root == nullptr || row == nullptr || n < 0 || n >= root->joint.varCount) return nullptr;
    int32_t k = 0;
    for (int32_t e = 0; e < root->joint.varCount; ++e) {
        const NameInfo& v = root->joint.vars[e];
        if (v.attr[3] == BENCH_ROLE_KEY) continue;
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
        head->defaultRow = static_cast<uint8_t*>(rootAlloc(root, static_cast<uint64_t>(head->rowLength > 0 ? head->rowLength : 1)));
        if (head->defaultRow == nullptr) return QOV_S_NOMEM;
        fillDefault(head->defaultRow, head->rowLength, head->vars, head->varCount);
        BenchmarkSetDesc* at = head;
        for (const BenchmarkSetDesc* l = load; l != nullptr; l = l->next) {
            if (l != load) {
                BenchmarkSetDesc* c = newDesc(root);
                if (c == nullptr) return QOV_S_NOMEM;
                *c = *head;
                c->next = nullptr;
                c->sequence = l->sequence;
                at->next = c;
                at = c;
            }
            at->keyCount = l->keyCount;
            at->keyList = l->keyList;
            at->keyListCount = l->keyListCount;
            at->classMap = l->classMap;
        }
    }
    QovStatus st = buildJointList(root, root->sets, root->loadCount);
    if (st == QOV_OK) st = finalizeSetDescription(root, &root->joint);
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
        QovStatus st = r == 0 ? built : QOV_OK;
        QovStatus got = QOV_OK;
        if (ns->isGeneral != 0)
            got = ReceiveBenchmarks(ns, r, allCaptains, crossing, &first);
        else if (ns->ownRank == r)
            got = SendBenchmarks(ns, levels, codes, n, allCaptains != 0 ? -1 : ns->generalRank, crossing, &first);
        else if (allCaptains != 0)
            got = ReceiveBenchmarks(ns, r, 1, crossing, &first);
        if (st == QOV_OK) st = got;
        const int32_t sum = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st));
        if (sum != 0) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, static_cast<QovStatus>(sum));
            return static_cast<QovStatus>(sum);
        }
    }
    if (madeSets) qovrskSetNeedToRegenComputedMethods(ns, 1);
    return QOV_OK;
}
