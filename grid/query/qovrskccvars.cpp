/*
** Class-variable levels of a Captain: the per-variable dictionaries of
** distinct values, the level numbering by first appearance, packed value
** keys into levels, the map object of the levels and its CC_REZU writer.
** The pricing pass, the query loop, the merge and the cube writer call it.
*/
#include "grid/query/qovrskccvars.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "grid/control/ostrelrows.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrschema.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskwhere.h"
#include "qovjnl.h"

namespace {

constexpr int32_t kNodesPerBlock = 20;
constexpr uint8_t kFlagFromRows = 0x40;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

int64_t up8(int64_t n) { return (n + 7) & ~int64_t{7}; }

int64_t nodeBytes(const CCVarEntry& e) { return static_cast<int64_t>(offsetof(CCLevelNode, value)) + up8(e.width > 8 ? e.width : 8); }

CCLevelNode* nodeAt(CCLevelNode* block, const CCVarEntry& e, int32_t k) {
    return reinterpret_cast<CCLevelNode*>(reinterpret_cast<uint8_t*>(block) + nodeBytes(e) * k);
}

/* The variable's tree: numeric values as one double, texts as bytes of the variable's length. */
bool makeTree(CCVarLevels* s, int32_t v) {
    CCVarEntry& e = s->v[v];
    if (e.tree != nullptr) return true;
    const QoveavlKeyDesc d{e.numeric != 0 ? 1 : e.width, static_cast<int32_t>(offsetof(CCLevelNode, value)),
                           e.numeric != 0 ? QOVEAVL_KEY_DOUBLE : QOVEAVL_KEY_BYTES, 0, nullptr, nullptr};
    e.tree = s->avl->create(s->avl, &d, 0, L"QovrskCCVarTree");
    return e.tree != nullptr;
}

/* A node of v from its free list, a new block of 20 chained in when the list is empty. */
CCLevelNode* takeNode(CCVarLevels* s, CCVarEntry& e) {
    if (e.freeList == nullptr) {
        auto* block = static_cast<CCLevelNode*>(
            s->pool->alloc(s->pool, static_cast<uint64_t>(nodeBytes(e) * kNodesPerBlock), QOV_ALLOC_ZERO));
        if (block == nullptr) return nullptr;
        for (int32_t k = 0; k < kNodesPerBlock; ++k)
            nodeAt(block, e, k)->next = k + 1 < kNodesPerBlock ? nodeAt(block, e, k + 1) : nullptr;
        e.freeList = block;
    }
    CCLevelNode* n = e.freeList;
    e.freeList = n->next;
    n->next = nullptr;
    return n;
}

/* A numeric value as the tree keeps it: -0.0 becomes +0.0, every other bit pattern stays. */
void copyValue(const CCVarEntry& e, uint8_t* to, const void* value) {
    if (e.numeric == 0) {
        memcpy(to, value, static_cast<size_t>(e.width));
        return;
    }
    uint64_t bits;
    memcpy(&bits, value, 8);
    if (bits == 0x8000000000000000ull) bits = 0;
    memcpy(to, &bits, 8);
}

/*
** The level of value in v, adding it as the next level when it is new
** (counts start at the given ones, else they are added). -1 and
** *st 0x803FC002 when a tree or a node cannot be made.
*/
int32_t addValue(CCVarLevels* s, int32_t v, const void* value, int32_t selected, int32_t rows, QovStatus* st) {
    CCVarEntry& e = s->v[v];
    CCLevelNode* n = makeTree(s, v) ? takeNode(s, e) : nullptr;
    if (n == nullptr) {
        *st = QOV_S_NOMEM;
        return -1;
    }
    copyValue(e, n->value, value);
    auto* in = static_cast<CCLevelNode*>(s->avl->insert(e.tree, n));
    /* counts added, or a new level: the counts of v made for a filtered iteration no longer stand */
    if (s->visible != nullptr && (in == n || selected != 0 || rows != 0)) s->visible[v] = 0;
    if (in != n) {
        n->links[0] = n->links[1] = nullptr;
        n->next = e.freeList;
        e.freeList = n;
        in->selected += selected;
        in->rows += rows;
        return in->level;
    }
    n->level = e.levels++;
    n->selected = selected;
    n->rows = rows;
    if (e.last != nullptr) e.last->next = n;
    else e.first = n;
    e.last = n;
    if (e.index != nullptr) {
        s->pool->free(s->pool, e.index);
        e.index = nullptr;
    }
    return n->level;
}

/* The level index of v from its level-order list (nothing when it exists or v has no levels). */
QovStatus buildIndex(CCVarLevels* s, int32_t v) {
    CCVarEntry& e = s->v[v];
    if (e.index != nullptr || e.levels == 0) return QOV_OK;
    e.index = static_cast<CCLevelNode**>(s->pool->alloc(s->pool, static_cast<uint64_t>(e.levels) * sizeof(void*), 0));
    if (e.index == nullptr) return QOV_S_NOMEM;
    int32_t k = 0;
    for (CCLevelNode* n = e.first; n != nullptr && k < e.levels; n = n->next) e.index[k++] = n;
    return QOV_OK;
}

/* A 32-byte blank-padded name equal to want, ignoring case. */
bool nameIs(const char* name, const char* want) {
    size_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    return n == strlen(want) && strncasecmp(name, want, n) == 0;
}

/*
** Whether cube c's base cells keep their instruments: while pricing, when
** the run's instrument identifier is a position variable; for a stored
** cube, when its prices hold the cells' position entries.
*/
bool keepsInstruments(const QovrskPrivate* q, int32_t c) {
    if (q == nullptr || q->shape.baseCells == 0) return false;
    if (q->instIdIndex != -1) return true;
    const CubeFileContext* f = q->cubes != nullptr && c < q->shape.cubeCount ? q->cubes[c].cubeFile : nullptr;
    return f != nullptr && f->baseCells != 0 && f->X != -1;
}

/* The options rule under which the two done-flag arrays are one. */
bool sharedDoneFlags(const OSTREL_OPTIONS* o) {
    return o != nullptr && o->baseCell == 0 && (o->modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 &&
           (o->runFlags & 0x8000u) != 0 && (o->modeFlags & OSTREL_MODE_LOAD_VALUES) == 0;
}

/*
** True when every variable is one a table can hold: a kind of 0 to 2 and a
** text of at most 32767 bytes; else an error line names the first that is
** not, its field and its value.
*/
bool varsFit(const NameInfo* vars, int32_t K, QOVJournal* journal) {
    for (int32_t j = 0; j < K; ++j) {
        const NameInfo& v = vars[j];
        const bool kindFits = v.kind <= 2;
        if (kindFits && (v.kind != 0 || (v.attr[0] <= 32767 && v.attr[1] >= 0))) continue;
        const char* field = !kindFits ? "kind" : v.attr[0] > 32767 ? "width" : "offset";
        const long long value = !kindFits ? v.kind : v.attr[0] > 32767 ? v.attr[0] : v.attr[1];
        if (journal != nullptr)
            qovlMessageToJnl(journal, QOV_LVL_ERROR,
                             L"Class variable %d (%.32hs) cannot be: its %hs is %lld, so the cube is damaged.", 0,
                             j + 1, v.name, field, value);
        return false;
    }
    return true;
}

/*
** QOV_OK when no two of the first n variables share a byte of the position
** row; else QOV_S_BADARG and an error line names two that do. A damaged offset that stays
** inside the row would otherwise read another variable's bytes as its own
** and answer with other figures.
*/
QovStatus rangesApart(QOVPool* p, const CCVarEntry* v, const NameInfo* vars, int32_t n, QOVJournal* journal) {
    if (n < 2) return QOV_OK;
    auto* order = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(n) * 4, 0));
    if (order == nullptr) return QOV_S_NOMEM;
    for (int32_t j = 0; j < n; ++j) order[j] = j;
    std::sort(order, order + n,
              [v](int32_t a, int32_t b) { return v[a].offset != v[b].offset ? v[a].offset < v[b].offset : a < b; });
    int32_t widest = order[0]; /* of those placed so far, the one reaching furthest */
    bool apart = true;
    for (int32_t i = 1; apart && i < n; ++i) {
        const int32_t j = order[i];
        const int64_t end = int64_t{v[widest].offset} + v[widest].width;
        if (v[j].offset < end) {
            apart = false;
            const int32_t first = widest < j ? widest : j, second = widest < j ? j : widest;
            if (journal != nullptr)
                qovlMessageToJnl(journal, QOV_LVL_ERROR,
                                 L"Class variables %d (%.32hs) and %d (%.32hs) share byte %lld of the position row, so "
                                 L"the cube is damaged.",
                                 0, first + 1, vars[first].name, second + 1, vars[second].name,
                                 static_cast<long long>(v[j].offset));
        } else if (int64_t{v[j].offset} + v[j].width > end) {
            widest = j;
        }
    }
    p->free(p, order);
    return apart ? QOV_OK : QOV_S_BADARG;
}

/* Bytes of a key variable's value padded to its schema's primary-key length on the stack. */
constexpr int32_t kPaddedKeyBytes = 1024;

/*
** Each schema class variable's foreign key from the Captain's joint list
** (the entry whose extended-list place is the variable's), when its key
** variable is a position class variable of the same kind; else none, and
** the variable's values from its key are missing.
*/
void linkSchemaKeys(CCVarLevels* s) {
    const NodeState* ns = s->compute != nullptr ? s->compute->node : nullptr;
    for (int32_t j = s->positionK; ns != nullptr && ns->foreignKeys != nullptr && j < s->K; ++j) {
        for (int32_t f = 0; f < ns->foreignKeyCount; ++f) {
            SchemaForeignKey* fk = &ns->foreignKeys[f];
            if (fk->variable != j) continue;
            const int32_t kv = fk->primaryKey;
            if (kv >= 0 && kv < s->positionK && (fk->primaryVar.kind != 0) == (s->v[kv].numeric != 0))
                s->schemaKeys[j] = fk;
            break;
        }
    }
}

/*
** The foreign-key value of schema class variable v for its key variable's
** value pk. A text key of another length than the schema's is padded with
** blanks or cut, a cut leaving only blanks behind.
*/
const uint8_t* fkValueOf(const CCVarLevels* s, int32_t v, const uint8_t* pk, int32_t cube) {
    SchemaForeignKey* fk = s->schemaKeys[v];
    const CCVarEntry& e = s->v[fk->primaryKey];
    const NodeState* ns = s->compute->node;
    const int32_t at = ns->cubeKeyed != 0 ? cube : 0;
    const int32_t want = fk->primaryVar.kind != 0 ? 8 : (fk->primaryVar.attr[0] > 0 ? fk->primaryVar.attr[0] : 1);
    if (e.numeric != 0 || e.width == want) return SchemaPk2Fk(fk, pk, at);
    if (e.width > want) {
        for (int32_t b = want; b < e.width; ++b)
            if (pk[b] != ' ') return nullptr;
        return SchemaPk2Fk(fk, pk, at);
    }
    if (want > kPaddedKeyBytes) return nullptr;
    uint8_t padded[kPaddedKeyBytes];
    memset(padded, ' ', static_cast<size_t>(want));
    memcpy(padded, pk, static_cast<size_t>(e.width));
    return SchemaPk2Fk(fk, padded, at);
}

/* The schema state of compute object q for variable v, when v is a linked schema class variable. */
const CCVarLevels* schemaState(const QovrskPrivate* q, int32_t v) {
    const CCVarLevels* s = q != nullptr ? q->ccvars : nullptr;
    if (s == nullptr || s->schemaKeys == nullptr || v < s->positionK || v >= s->K || s->schemaKeys[v] == nullptr ||
        s->compute == nullptr || s->compute->node == nullptr)
        return nullptr;
    return s;
}

}  // namespace

CCVarLevels* qovrskccInit(QOVHandle* h, QOVPool* pool, int32_t positionK, int32_t schemaK, const NameInfo* vars,
                          QovrskPrivate* compute, const OSTREL_OPTIONS* options, int64_t kept, QOVJournal* journal) {
    if (h == nullptr || pool == nullptr || positionK < 0 || schemaK < 0 || (positionK + schemaK > 0 && vars == nullptr))
        return nullptr;
    if (!varsFit(vars, positionK + schemaK, journal)) return nullptr;
    auto* s = static_cast<CCVarLevels*>(pool->alloc(pool, sizeof(CCVarLevels), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    s->pool = h->qovPoolCreate(h, &pp, L"qovrskccvars", journal);
    if (s->pool == nullptr) {
        pool->free(pool, s);
        return nullptr;
    }
    s->K = positionK + schemaK;
    s->positionK = positionK;
    s->vars = vars;
    s->compute = compute;
    s->options = options;
    s->journal = journal;
    s->kept = kept;
    s->instIdVar = -1;
    s->iterVar = -1;
    s->iterCount = -1;
    s->lastCube = -1;
    const uint64_t missing = kMissingBits;
    memcpy(&s->missing, &missing, 8);
    s->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, journal, nullptr));
    const uint64_t K = static_cast<uint64_t>(s->K > 0 ? s->K : 1);
    QOVPool* p = s->pool;
    s->v = static_cast<CCVarEntry*>(p->alloc(p, K * sizeof(CCVarEntry), QOV_ALLOC_ZERO));
    s->flags = static_cast<uint8_t*>(p->alloc(p, K, QOV_ALLOC_ZERO));
    s->posKeysDone = static_cast<int32_t*>(p->alloc(p, K * 4, QOV_ALLOC_ZERO));
    s->levelsDone = sharedDoneFlags(options) ? s->posKeysDone : static_cast<int32_t*>(p->alloc(p, K * 4, QOV_ALLOC_ZERO));
    s->cubeCount = compute != nullptr && compute->shape.cubeCount > 0 ? compute->shape.cubeCount : 1;
    s->cubeInstVar = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(s->cubeCount) * 4, 0));
    s->cubeInstMap = static_cast<int32_t**>(p->alloc(p, static_cast<uint64_t>(s->cubeCount) * sizeof(int32_t*), QOV_ALLOC_ZERO));
    s->cubeInstMapCount = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(s->cubeCount) * 4, QOV_ALLOC_ZERO));
    s->schemaKeys = static_cast<SchemaForeignKey**>(p->alloc(p, K * sizeof(SchemaForeignKey*), QOV_ALLOC_ZERO));
    bool ok = s->schemaKeys != nullptr && s->avl != nullptr && s->v != nullptr && s->flags != nullptr &&
              s->posKeysDone != nullptr && s->levelsDone != nullptr && s->cubeInstVar != nullptr &&
              s->cubeInstMap != nullptr && s->cubeInstMapCount != nullptr;
    int32_t longest = 0;
    for (int32_t j = 0; ok && j < s->K; ++j) {
        CCVarEntry& e = s->v[j];
        e.numeric = vars[j].kind != 0 ? 1 : 0;
        e.width = e.numeric != 0 ? 8 : (vars[j].attr[0] > 0 ? vars[j].attr[0] : 1);
        e.offset = vars[j].attr[1];
        if (e.numeric == 0 && e.width > longest) longest = e.width;
        if (j < positionK && s->instIdVar < 0 && nameIs(vars[j].name, "INSTID")) s->instIdVar = j;
    }
    for (int32_t c = 0; ok && c < s->cubeCount; ++c)
        s->cubeInstVar[c] = keepsInstruments(compute, c) ? s->instIdVar : -1;
    if (ok) linkSchemaKeys(s);
    const int32_t blanks = longest > 256 ? longest : 256;
    if (ok) s->blanks = static_cast<char*>(p->alloc(p, static_cast<uint64_t>(blanks), 0));
    ok = ok && s->blanks != nullptr;
    if (ok) {
        memset(s->blanks, ' ', static_cast<size_t>(blanks));
        memcpy(s->blanks, "_#_", 3);
        s->blankLength = static_cast<int16_t>(blanks > 32767 ? 32767 : blanks);
    }
    const int32_t rt = options != nullptr ? options->runType : -1;
    if (ok && (rt == OSTREL_TASK_PRICE || rt == OSTREL_TASK_DISTRIBUTE || rt == OSTREL_TASK_LOAD_VALUES)) {
        s->treesAtStart = 1;
        for (int32_t j = 0; ok && j < positionK; ++j) {
            ok = makeTree(s, j);
            if (ok && s->allLevels != nullptr) p->free(p, s->allLevels);
            s->allLevelsBytes = ok ? s->v[j].width : 0;
            if (ok) ok = (s->allLevels = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(s->v[j].width), QOV_ALLOC_ZERO))) != nullptr;
        }
    }
    if (!ok) {
        qovrskccClean(s);
        pool->free(pool, s);
        return nullptr;
    }
    return s;
}

void qovrskccClean(CCVarLevels* s) {
    if (s == nullptr) return;
    if (s->avl != nullptr) {
        for (int32_t j = 0; s->v != nullptr && j < s->K; ++j)
            if (s->v[j].tree != nullptr) s->avl->destroy(s->v[j].tree);
        s->avl->base.release(&s->avl->base);
    }
    if (s->pool != nullptr) s->pool->destroy(s->pool);
    memset(s, 0, sizeof *s);
}

int32_t qovrskccGetNumLevels(const CCVarLevels* s, int32_t v) {
    return s != nullptr && v >= 0 && v < s->K ? s->v[v].levels : 0;
}

int32_t qovrskccKey2Int(const CCVarLevels* s, int32_t v, const void* value) {
    if (s == nullptr || v < 0 || v >= s->K || s->v[v].tree == nullptr || value == nullptr) return CC_LEVEL_UNKNOWN;
    const CCVarEntry& e = s->v[v];
    uint8_t probe[offsetof(CCLevelNode, value) + 8] = {};
    const void* key = value;
    if (e.numeric != 0) {
        copyValue(e, probe + offsetof(CCLevelNode, value), value);
        key = probe + offsetof(CCLevelNode, value);
    }
    const auto* n = static_cast<const CCLevelNode*>(s->avl->find(e.tree, key));
    return n != nullptr ? n->level : CC_LEVEL_UNKNOWN;
}

const uint8_t* qovrskccInt2Key(const CCVarLevels* s, int32_t v, int32_t level) {
    if (s == nullptr || v < 0 || v >= s->K) return nullptr;
    if (level == CC_LEVEL_ALL) return s->allLevels;
    const CCVarEntry& e = s->v[v];
    if (level < 0 || level >= e.levels || e.index == nullptr) return nullptr;
    return e.index[level]->value;
}

int32_t qovrskccMerge(CCVarLevels* s, int32_t v, const void* value, int32_t selected, int32_t rows) {
    if (s == nullptr || v < 0 || v >= s->K || value == nullptr) return -1;
    QovStatus st = QOV_OK;
    return addValue(s, v, value, selected, rows, &st);
}

QovStatus qovrskccMergeEnd(CCVarLevels* s) { return qovrskccDoneNormalize(s); }

QovStatus qovrskccNormalizeLevelKeys(CCVarLevels* s, int32_t* key, const uint8_t* packed, int64_t bytes) {
    if (s == nullptr || key == nullptr) return 0x803FC009u;
    int64_t at = 0;
    for (int32_t j = 0; j < s->K; ++j) {
        if (key[j] == CC_LEVEL_NOT_IN_KEY) continue;
        const CCVarEntry& e = s->v[j];
        const int64_t step = e.numeric != 0 ? 8 : up8(e.width);
        if (packed == nullptr || at + step > bytes) return 0x803FC009u;
        QovStatus st = QOV_OK;
        const int32_t level = addValue(s, j, packed + at, 0, 0, &st);
        if (level < 0) return st;
        key[j] = level;
        at += step;
    }
    return QOV_OK;
}

QovStatus qovrskccDoneNormalize(CCVarLevels* s) {
    if (s == nullptr) return QOV_OK;
    for (int32_t j = 0; j < s->K; ++j)
        if (s->v[j].tree != nullptr && buildIndex(s, j) != QOV_OK) return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus qovrskccLevelPrice(CCVarLevels* s, const uint8_t* row, int64_t rowLength, LevKey* keys) {
    if (s == nullptr || row == nullptr || keys == nullptr) return 0x803FC009u;
    if (s->layout == 0) {
        const QovStatus apart = rangesApart(s->pool, s->v, s->vars, s->positionK, s->journal);
        if (apart == QOV_S_NOMEM) return apart;
        s->layout = apart == QOV_OK ? 1 : -1;
    }
    if (s->layout < 0) return QOV_S_BADARG;
    for (int32_t j = 0; j < s->positionK; ++j) {
        const CCVarEntry& e = s->v[j];
        if (e.offset < 0 || static_cast<int64_t>(e.offset) + e.width > rowLength) {
            if (s->journal != nullptr)
                qovlMessageToJnl(s->journal, QOV_LVL_ERROR,
                                 L"Class variable %d (%.32hs) cannot be: its %d bytes at offset %d pass the position "
                                 L"row of %lld bytes, so the cube is damaged.",
                                 0, j + 1, s->vars[j].name, e.width, e.offset, static_cast<long long>(rowLength));
            return QOV_S_BADARG;
        }
        QovStatus st = QOV_OK;
        const int32_t level = addValue(s, j, row + s->v[j].offset, 0, 0, &st);
        if (level < 0) return st;
        LevKeyIterSet(keys, j, level);
    }
    return QOV_OK;
}

QovStatus qovrskccDonePricing(CCVarLevels* s) {
    if (s == nullptr) return QOV_OK;
    for (int32_t j = 0; j < s->positionK; ++j) {
        if (buildIndex(s, j) != QOV_OK) return QOV_S_NOMEM;
        if (s->options == nullptr || s->options->baseCell == 0) s->levelsDone[j] = 1;
    }
    return QOV_OK;
}

void qovrskccMarkLevelKeysPPert(CCVarLevels* s, int32_t v) {
    if (s == nullptr) return;
    for (int32_t j = 0; j < s->positionK; ++j) {
        if (v >= 0 && v != j) continue;
        s->flags[j] |= kFlagFromRows;
        /* keys made from the values before they changed are made again, with those derived from them */
        s->posKeysDone[j] = 0;
        if (s->visible != nullptr) s->visible[j] = 0;
        for (int32_t d = s->positionK; s->schemaKeys != nullptr && d < s->K; ++d) {
            if (s->schemaKeys[d] == nullptr || s->schemaKeys[d]->primaryKey != j) continue;
            s->posKeysDone[d] = 0;
            if (s->visible != nullptr) s->visible[d] = 0;
        }
    }
}

int32_t qovrskccGetInstIdIdx(const CCVarLevels* s) { return s != nullptr ? s->instIdVar : -1; }

int32_t qovrskccGetBcInstIdIdx(const CCVarLevels* s, int32_t cube) {
    return s != nullptr && cube >= 0 && cube < s->cubeCount ? s->cubeInstVar[cube] : -1;
}

const int32_t* qovrskccGetBcInstMap(const CCVarLevels* s, int32_t cube, int32_t* count) {
    const bool have = s != nullptr && s->cubeInstMap != nullptr && cube >= 0 && cube < s->cubeCount;
    if (count != nullptr) *count = have ? s->cubeInstMapCount[cube] : 0;
    return have ? s->cubeInstMap[cube] : nullptr;
}

bool qovrskccCheckQueryForBcInstId(const CCVarLevels* s, const int32_t* key, int32_t cube) {
    const int32_t v = qovrskccGetBcInstIdIdx(s, cube);
    return v >= 0 && key != nullptr && key[v] != CC_LEVEL_NOT_IN_KEY;
}

const uint8_t* qovrskccGetFkValueFromPrimary(QovrskPrivate* q, int32_t v, const int32_t* levelKey, const LevKey* keys,
                                             int32_t cube) {
    const CCVarLevels* s = schemaState(q, v);
    if (s == nullptr) return nullptr;
    const int32_t kv = s->schemaKeys[v]->primaryKey;
    int32_t level = -1;
    if (levelKey != nullptr) level = levelKey[kv];
    else if (keys != nullptr && kv < keys->K &&
             (keys->temp != 0 ? keys->scratch != nullptr
                              : keys->cols != nullptr && keys->cols[kv] != nullptr && keys->cursor >= 0 &&
                                    keys->cursor < keys->count))
        level = LevKeyIterGet(keys, kv);
    const uint8_t* pk = level >= 0 ? qovrskccInt2Key(s, kv, level) : nullptr;
    return pk != nullptr ? fkValueOf(s, v, pk, cube) : nullptr;
}

const uint8_t* qovrskccGetFkValueFromPrimeValue(QovrskPrivate* q, int32_t v, const uint8_t* row, int64_t rowLength,
                                                int32_t cube) {
    const CCVarLevels* s = schemaState(q, v);
    if (s == nullptr || row == nullptr) return nullptr;
    const CCVarEntry& e = s->v[s->schemaKeys[v]->primaryKey];
    if (e.offset < 0 || static_cast<int64_t>(e.offset) + e.width > rowLength) return nullptr;
    return fkValueOf(s, v, row + e.offset, cube);
}

QovStatus qovrskccMapOf(CCVarLevels* s, const ClassVarMap** out) {
    if (out != nullptr) *out = nullptr;
    if (s == nullptr || out == nullptr) return 0x803FC009u;
    QOVPool* p = s->pool;
    if (s->map != nullptr) {
        for (int32_t j = 0; j < s->map->K; ++j) p->free(p, const_cast<uint8_t*>(s->map->vars[j].values));
        p->free(p, const_cast<ClassVarValues*>(s->map->vars));
        p->free(p, s->map);
        s->map = nullptr;
    }
    const int32_t K = s->positionK;
    auto* map = static_cast<ClassVarMap*>(p->alloc(p, sizeof(ClassVarMap), QOV_ALLOC_ZERO));
    auto* vars = static_cast<ClassVarValues*>(p->alloc(p, static_cast<uint64_t>(K > 0 ? K : 1) * sizeof(ClassVarValues), QOV_ALLOC_ZERO));
    if (map == nullptr || vars == nullptr) {
        p->free(p, map);
        p->free(p, vars);
        return QOV_S_NOMEM;
    }
    map->vars = vars;
    s->map = map;
    for (int32_t j = 0; j < K; ++j) {
        const CCVarEntry& e = s->v[j];
        auto* values = static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(e.levels) * static_cast<uint64_t>(e.width) + 1, 0));
        if (values == nullptr) return QOV_S_NOMEM;
        uint8_t* to = values;
        for (const CCLevelNode* n = e.first; n != nullptr; n = n->next, to += e.width) memcpy(to, n->value, static_cast<size_t>(e.width));
        vars[j] = {e.levels, e.width, values};
        map->K = j + 1;
    }
    *out = map;
    return QOV_OK;
}

/* ================================================= Level keys for queries */

namespace {

constexpr QovStatus kNotHere = 0x803FC009u;

int32_t cubeCountOf(const QovrskPrivate* q) { return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1; }

QovStatus refused(const CCVarLevels* s, const QOVChar* what, int32_t v) {
    if (s->journal != nullptr) {
        qovlMessageToJnl(s->journal, QOV_LVL_ERROR, L"The levels of class variable %.32hs (%hs) cannot be made on this grid.",
                         0, s->vars[v].name, what);
    }
    return kNotHere;
}

/*
** The values of v in the cube's class-variable map become levels of v, in
** map order, each map entry keeping its level as its system level. The
** cube's LEVEL_KEYS and CC_REZU are loaded first (a cube without them has
** nothing to merge).
*/
QovStatus mergeCubeMap(CCVarLevels* s, QovrskPrivate* q, int32_t cube, int32_t v) {
    QovStatus st = LoadCcRezuDBlk(q, cube);
    CcMapIter* it = nullptr;
    if (st == QOV_OK) st = qovrcbInitCcMapIter(q->cubes[cube].cubeFile, v, &it);
    if (st == TWVS4_DBLK_NOT_AVAIL) return QOV_OK;
    for (int32_t done = it == nullptr ? 1 : 0; st == QOV_OK && done == 0;) {
        const uint8_t* value = nullptr;
        st = qovrcbCcMapIterGetValue(it, &value);
        const int32_t level = st == QOV_OK ? addValue(s, v, value, 0, 0, &st) : -1;
        if (level >= 0) st = qovrcbCcMapIterSetSysLevKey(it, level);
        if (st == QOV_OK) st = qovrcbCcMapIterNext(it, &done);
    }
    qovrcbReleaseCcMapIter(&it);
    return st;
}

/*
** Column v of the cube's level keys, set A (one key per value row) or set B
** (one per position row): each row's stored level of v turned into its
** system level. A cube without such rows keeps no column.
*/
/* Column v of the cube's key table for n rows, set A or set B. */
QovStatus keyColumn(CCVarLevels* s, QovrskPrivate* q, CubeCtx& cc, int32_t v, bool positions, int32_t n, int32_t** out) {
    *out = nullptr;
    QOVPool* pool = q->pool;
    if (cc.levelKeys == nullptr)
        cc.levelKeys = static_cast<LevKeyTable*>(pool->alloc(pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO));
    if (cc.levelKeys == nullptr) return QOV_S_NOMEM;
    LevKeyTable* table = cc.levelKeys;
    const QovStatus st = LevKeyAlloc(s->K, pool, table, n, positions ? 0 : 1, s->options, nullptr, v);
    if (st != QOV_OK) return st;
    int32_t** cols = positions ? table->posCols : table->rowCols;
    const int32_t cap = positions ? table->posCap : table->rowCap;
    *out = cols != nullptr && cap >= n ? cols[v] : nullptr;
    return *out != nullptr ? QOV_OK : QOV_S_NOMEM;
}

QovStatus fillKeyColumn(CCVarLevels* s, QovrskPrivate* q, CubeCtx& cc, int32_t v, bool positions) {
    RowsContainer* rc = positions ? cc.positionRows : cc.prices;
    const int32_t n = rc != nullptr ? qovrrcGetNumRows(rc) : 0;
    if (n <= 0) return QOV_OK;
    int32_t* col = nullptr;
    QovStatus st = keyColumn(s, q, cc, v, positions, n, &col);
    RowIter* it = nullptr;
    int32_t end = 1;
    if (st == QOV_OK) st = qovrrcInitRowIter(rc, q->pool, -1, &end, &it);
    for (int32_t r = 0; st == QOV_OK && end == 0 && r < n; ++r) {
        col[r] = qovrriGetLevelKeyByVari(it, v);
        st = qovrriIncrementRowIter(it, &end);
    }
    qovrrcReleaseRowIter(&it);
    return st;
}

/*
** Column v of the by-position keys from the values the cube's position
** rows hold now (base portfolio perturbations may have changed them):
** rows stored whole carry v at its offset, other rows give it through the
** cube's class-variable map. A value met for the first time becomes a new
** level; a row without the value takes the missing value or the blank
** text.
*/
QovStatus keysFromRows(CCVarLevels* s, QovrskPrivate* q, CubeCtx& cc, int32_t v) {
    RowsContainer* rc = cc.positionRows;
    const int32_t n = rc != nullptr ? qovrrcGetNumRows(rc) : 0;
    if (n <= 0) return QOV_OK;
    int32_t* col = nullptr;
    QovStatus st = keyColumn(s, q, cc, v, true, n, &col);
    const CCVarEntry& e = s->v[v];
    const bool whole = q->rowsStoredWhole != 0;
    const bool inRow = e.offset >= 0 && static_cast<int64_t>(e.offset) + e.width <= cc.storedRowLength;
    const void* none = e.numeric != 0 ? static_cast<const void*>(&s->missing) : static_cast<const void*>(s->blanks);
    RowIter* it = nullptr;
    int32_t end = 1;
    if (st == QOV_OK) st = qovrrcInitRowIter(rc, q->pool, -1, &end, &it);
    for (int32_t r = 0; st == QOV_OK && end == 0 && r < n; ++r) {
        const auto* row = static_cast<const uint8_t*>(qovrriGetData(it));
        const uint8_t* value = whole ? (row != nullptr && inRow ? row + e.offset : nullptr) : qovrriGetCCValue(it, v);
        col[r] = addValue(s, v, value != nullptr ? value : none, 0, 0, &st);
        if (st == QOV_OK) st = qovrriIncrementRowIter(it, &end);
    }
    qovrrcReleaseRowIter(&it);
    return st;
}

/*
** The cube's instrument map: the level of each value of its map of v
** (the system levels mergeCubeMap gave), in map order, which is the
** order of the instrument levels its base cells' entries store.
*/
QovStatus instrumentMap(CCVarLevels* s, QovrskPrivate* q, int32_t cube, int32_t v) {
    int32_t n = 0, width = 0;
    const uint8_t* values = nullptr;
    const CubeFileContext* f = q->cubes[cube].cubeFile;
    /* without the map the instruments' numbers would stand for their levels: fail instead */
    if (const QovStatus st = qovrcbfGetCcRezuByVari(f, v, &n, &values, &width); st != QOV_OK) {
        if (s->journal != nullptr) qovlStatusToJnl(s->journal, QOV_LVL_ERROR, st);
        return st;
    }
    if (n < 0) n = 0;
    QOVPool* p = s->pool;
    if (s->cubeInstMap[cube] != nullptr) p->free(p, s->cubeInstMap[cube]);
    s->cubeInstMap[cube] = nullptr;
    s->cubeInstMapCount[cube] = 0;
    auto* map = static_cast<int32_t*>(p->alloc(p, static_cast<uint64_t>(n > 0 ? n : 1) * 4, 0));
    if (map == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) map[i] = qovrcbfGetSysLevKey(f, v, 0, i);
    s->cubeInstMap[cube] = map;
    s->cubeInstMapCount[cube] = n;
    return QOV_OK;
}

/* One mode of qovrskccCreateLevelKeys. */
QovStatus createKeys(CCVarLevels* s, QovrskPrivate* q, int32_t v, bool positions) {
    int32_t* done = positions ? s->posKeysDone : s->levelsDone;
    if (done[v] != 0) return QOV_OK;
    for (int32_t c = 0; positions && c < cubeCountOf(q); ++c)
        if (s->cubeInstVar[c] == v) return refused(s, L"the instrument variable of a base-cell cube, by position", v);
    QovStatus st = QOV_OK;
    if (positions && (s->flags[v] & kFlagFromRows) != 0) {
        for (int32_t c = 0; c < cubeCountOf(q) && st == QOV_OK; ++c) st = keysFromRows(s, q, q->cubes[c], v);
        if (st != QOV_OK && s->journal != nullptr) qovlStatusToJnl(s->journal, QOV_LVL_ERROR, st);
        if (st == QOV_OK) st = buildIndex(s, v);
        if (st == QOV_OK) done[v] = 1;
        return st;
    }
    for (int32_t c = 0; c < cubeCountOf(q) && st == QOV_OK; ++c) {
        CubeCtx& cc = q->cubes[c];
        if (cc.cubeFile == nullptr) continue;
        st = mergeCubeMap(s, q, c, v);
        if (st != QOV_OK) {
            if (s->journal != nullptr) qovlStatusToJnl(s->journal, QOV_LVL_ERROR, st);
            if (st == QOV_S_NOMEM || st == TWVS4_CBFL_NO_MEM || positions) return st;
            st = QOV_OK;                    /* by level key the variable counts as done */
            break;
        }
        /* a cell keeps all its instruments: each instrument takes its level through the cube's map */
        st = s->cubeInstVar[c] == v ? instrumentMap(s, q, c, v) : fillKeyColumn(s, q, cc, v, positions);
    }
    if (st == QOV_OK) st = buildIndex(s, v);
    if (st == QOV_OK) done[v] = 1;
    /* rows may hold other levels of v now */
    if (s->visible != nullptr) s->visible[v] = 0;
    return st;
}

/* The positions of a cube whose key variable's value the schema lacks, once for the cube. */
void warnUnmapped(const CCVarLevels* s, const QovrskPrivate* q, int32_t v, int32_t cube, int64_t unmapped,
                  int64_t keys) {
    if (s->journal == nullptr || unmapped == 0) return;
    char name[33];
    memcpy(name, s->vars[v].name, 32);
    name[32] = '\0';
    for (int32_t b = 31; b >= 0 && (name[b] == ' ' || name[b] == '\0'); --b) name[b] = '\0';
    const bool node = s->options != nullptr && (s->options->modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
    const bool cubes = q->cubes[cube].cubeFile != nullptr;
    const int32_t worker = q->node != nullptr ? q->node->ownRank : 0;
    const long n = static_cast<long>(unmapped), of = static_cast<long>(keys);
    if (cubes && node) qovlStatusToJnl(s->journal, QOV_LVL_WARN, ostrelMsg(569), n, of, cube + 1, name, worker);
    else if (cubes) qovlStatusToJnl(s->journal, QOV_LVL_WARN, ostrelMsg(567), n, of, cube + 1, name);
    else if (node) qovlStatusToJnl(s->journal, QOV_LVL_WARN, ostrelMsg(568), n, of, name, worker);
    else qovlStatusToJnl(s->journal, QOV_LVL_WARN, ostrelMsg(566), n, of, name);
}

/*
** The levels and keys of schema class variable v for one cube, set A (one
** key per value row) or set B (one per position row): each key's level of
** the key variable is turned into its value, the schema gives the foreign
** value of it, and that value's level is the key's level of v. A key
** whose value the schema lacks takes the missing value (numeric) or the
** blank text, and the cube's count of them is warned once.
*/
QovStatus createLevelsFromSchema(CCVarLevels* s, QovrskPrivate* q, int32_t v, int32_t cube, bool positions) {
    const int32_t kv = s->schemaKeys[v]->primaryKey;
    CubeCtx& cc = q->cubes[cube];
    RowsContainer* rc = positions ? cc.positionRows : cc.prices;
    const int32_t n = rc != nullptr ? qovrrcGetNumRows(rc) : 0;
    if (n <= 0) return QOV_OK;
    const LevKeyTable* table = cc.levelKeys;
    int32_t** cols = table == nullptr ? nullptr : positions ? table->posCols : table->rowCols;
    const int32_t cap = table == nullptr ? 0 : positions ? table->posCap : table->rowCap;
    /* a cube whose key variable keeps no key column (a base cell's instruments) has none to derive from */
    if (cols == nullptr || cols[kv] == nullptr || cap < n)
        return refused(s, L"a schema class variable whose key variable has no keys in the cube", v);
    int32_t* col = nullptr;
    QovStatus st = keyColumn(s, q, cc, v, positions, n, &col);
    /* keyColumn may have made the set: take the key variable's column again */
    const int32_t* from = st == QOV_OK ? (positions ? cc.levelKeys->posCols : cc.levelKeys->rowCols)[kv] : nullptr;
    const CCVarEntry& e = s->v[v];
    const void* none = e.numeric != 0 ? static_cast<const void*>(&s->missing) : static_cast<const void*>(s->blanks);
    int64_t unmapped = 0;
    for (int32_t r = 0; st == QOV_OK && r < n; ++r) {
        const uint8_t* pk = from[r] >= 0 ? qovrskccInt2Key(s, kv, from[r]) : nullptr;
        const uint8_t* fk = pk != nullptr ? fkValueOf(s, v, pk, cube) : nullptr;
        if (fk == nullptr) ++unmapped;
        col[r] = addValue(s, v, fk != nullptr ? fk : none, 0, 0, &st);
    }
    if (st == QOV_OK) warnUnmapped(s, q, v, cube, unmapped, n);
    return st;
}

/*
** One mode of qovrskccCreateLevelKeys for schema class variable v: the key
** variable's keys in the same mode first, then v's from them cube by cube.
** By level key a cube that fails is journalled and the variable counts as
** done, unless memory ran out.
*/
QovStatus createSchemaKeys(CCVarLevels* s, QovrskPrivate* q, int32_t v, bool positions) {
    int32_t* done = positions ? s->posKeysDone : s->levelsDone;
    if (done[v] != 0) return QOV_OK;
    const int32_t kv = s->schemaKeys[v]->primaryKey;
    QovStatus st = createKeys(s, q, kv, positions);
    for (int32_t c = 0; c < cubeCountOf(q) && st == QOV_OK; ++c) {
        st = createLevelsFromSchema(s, q, v, c, positions);
        if (st != QOV_OK && !positions && st != QOV_S_NOMEM) {
            st = QOV_OK; /* journalled: by level key the variable counts as done */
            break;
        }
    }
    if (st == QOV_OK) st = buildIndex(s, v);
    if (st == QOV_OK) done[v] = 1;
    if (s->visible != nullptr) s->visible[v] = 0;
    return st;
}

}  // namespace

QovStatus qovrskccCreateLevelKeys(QovrskPrivate* q, int32_t v, int32_t mode) {
    CCVarLevels* s = q != nullptr ? q->ccvars : nullptr;
    if (s == nullptr || q->cubes == nullptr || v < 0 || v >= s->K) return kNotHere;
    const bool schema = v >= s->positionK;
    if (schema && s->schemaKeys[v] == nullptr) return refused(s, L"a schema class variable without its foreign key", v);
    /* the foreign key's values, loaded by every Captain alike (at once when they are) */
    if (schema)
        if (const QovStatus st = SchemaLoadKeyValues(q->node, s->schemaKeys[v], s->journal); st != QOV_OK) return st;
    const int32_t rt = s->options != nullptr ? s->options->runType : -1;
    QovStatus st = QOV_OK;
    if (mode == CC_KEYS_BY_LEVEL_KEY || (mode == CC_KEYS_BOTH && rt != OSTREL_TASK_STRESS && rt != OSTREL_TASK_PORTQUERY))
        st = schema ? createSchemaKeys(s, q, v, false) : createKeys(s, q, v, false);
    if (st == QOV_OK && mode != CC_KEYS_BY_LEVEL_KEY)
        st = schema ? createSchemaKeys(s, q, v, true) : createKeys(s, q, v, true);
    return st;
}

void qovrskccPeakMemoryCheck(const CCVarLevels* s, const OSTREL_OPTIONS*, uint64_t* peak, int32_t* tag, uint64_t* last,
                             int32_t step) {
    if (s == nullptr || s->pool == nullptr || peak == nullptr || tag == nullptr || last == nullptr) return;
    *last = s->pool->size(s->pool);
    if (*last > *peak) {
        *peak = *last;
        *tag = step;
    }
}

QovStatus qovrskccCreateLevelKeysForCCVarNum(QovrskPrivate* q, int32_t v) {
    const int32_t rt = q != nullptr && q->options != nullptr ? q->options->runType : -1;
    if (rt == OSTREL_TASK_PORTQUERY) return qovrskccCreateLevelKeys(q, v, CC_KEYS_BY_POSITION);
    if (rt != OSTREL_TASK_STRESS) return qovrskccCreateLevelKeys(q, v, CC_KEYS_BY_LEVEL_KEY);
    QovStatus st = qovrskccCreateLevelKeys(q, v, CC_KEYS_BY_POSITION);
    if (st == QOV_OK && q->shape.baseCells != 0) st = qovrskccCreateLevelKeys(q, v, CC_KEYS_BY_LEVEL_KEY);
    return st;
}

QovStatus qovrskccCreateLevelKeysForQuery(QovrskPrivate* q, const int32_t* key, int32_t queryKind, int32_t byPosition) {
    const CCVarLevels* s = q != nullptr ? q->ccvars : nullptr;
    if (s == nullptr || key == nullptr || q->cubes == nullptr) return QOV_OK;
    const int32_t rt = q->options != nullptr ? q->options->runType : -1;
    int32_t mode = byPosition != 0 ? CC_KEYS_BOTH : CC_KEYS_BY_LEVEL_KEY;
    if (queryKind == OSTREL_QK_DETAILS || queryKind == OSTREL_QK_COLINFO || rt == OSTREL_TASK_PORTQUERY ||
        (rt == OSTREL_TASK_STRESS && q->shape.baseCells == 0))
        mode = CC_KEYS_BY_POSITION;
    for (int32_t v = 0; v < s->K; ++v) {
        if (key[v] == CC_LEVEL_NOT_IN_KEY) continue;
        /* a base cell's instruments take their levels from the cube's map: a query summing cells needs no keys by position of them */
        bool instrument = false;
        for (int32_t c = 0; mode == CC_KEYS_BOTH && c < cubeCountOf(q); ++c)
            if (s->cubeInstVar[c] == v) instrument = true;
        const QovStatus st = qovrskccCreateLevelKeys(q, v, instrument ? CC_KEYS_BY_LEVEL_KEY : mode);
        if (st != QOV_OK) return st;
    }
    return QOV_OK;
}

int64_t qovrskccWriteToGrid(const ClassVarMap* map, CbfWriter* w) {
    if (w == nullptr) return -1;
    cbfFlush(w);
    const uint64_t failedBefore = *w->failed;
    const int64_t at = *w->appendAt;
    const uint64_t start = w->blockBytes;
    cbfF64(w, 0.0);
    const int32_t K = map != nullptr && map->vars != nullptr ? map->K : 0;
    for (int32_t j = 0; j < K; ++j) {
        const ClassVarValues& v = map->vars[j];
        const int32_t n = v.count > 0 ? v.count : 0;
        cbfI32(w, n);
        cbfI32(w, n);
        w->arrayBytes = 0;
        const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(v.width > 0 ? v.width : 0);
        cbfPut(w, v.values, bytes);
        cbfPadArray(w, 8);
    }
    const uint64_t after = w->blockBytes - start - 8;
    const double length = static_cast<double>(after);
    QovStatus st = cbfFlush(w);
    if (st == QOV_OK) st = cbfPatch(w, at, &length, 8);
    if (st != QOV_OK || *w->failed != failedBefore) return -1;
    return static_cast<int64_t>(after);
}

/* ============================================ Rows per level, filtered */

void qovrskccResetVisibleCCLevels(CCVarLevels* s) {
    if (s != nullptr && s->visible != nullptr) memset(s->visible, 0, static_cast<size_t>(s->K > 0 ? s->K : 1));
}

QovStatus qovrskccFilteredIterInit(CCVarLevels* s, const QueryCubes* view, int32_t v, int32_t cube) {
    if (s == nullptr || view == nullptr || v < 0 || v >= s->K || v >= view->K) return 0x803FC009u;
    s->iterNode = nullptr;
    s->iterVar = v;
    s->iterCount = -1;
    s->iterEnded = 0;
    if (s->visible != nullptr) {
        if (cube != s->lastCube || view != s->lastView) {
            qovrskccResetVisibleCCLevels(s);
            s->lastCube = cube;
            s->lastView = view;
        } else if (s->visible[v] != 0) {
            return QOV_OK;
        }
    }
    QovrskPrivate* q = view->compute;
    if (q != nullptr && q->cubes != nullptr)
        if (const QovStatus st = qovrskccCreateLevelKeysForCCVarNum(q, v); st != QOV_OK) return st;
    CCVarEntry& e = s->v[v];
    for (CCLevelNode* n = e.first; n != nullptr; n = n->next) n->selected = n->rows = 0;
    if (buildIndex(s, v) != QOV_OK) return QOV_S_NOMEM;
    if (const QovStatus st = CountLevelRows(view, s, v, cube); st != QOV_OK) return st;
    if (s->visible == nullptr) {
        s->visible =
            static_cast<uint8_t*>(s->pool->alloc(s->pool, static_cast<uint64_t>(s->K > 0 ? s->K : 1), QOV_ALLOC_ZERO));
        if (s->visible == nullptr) return QOV_S_NOMEM;
        s->lastCube = cube;
        s->lastView = view;
    }
    s->visible[v] = 1;
    return QOV_OK;
}

int32_t qovrskccFilteredIterCount(CCVarLevels* s) {
    if (s == nullptr || s->iterVar < 0 || s->iterVar >= s->K) return 0;
    if (s->iterCount < 0) {
        int32_t n = 0;
        for (const CCLevelNode* l = s->v[s->iterVar].first; l != nullptr; l = l->next) n += l->rows > 0 ? 1 : 0;
        s->iterCount = n;
    }
    return s->iterCount;
}

const uint8_t* qovrskccFilteredIterNext(CCVarLevels* s, int32_t* selected, int32_t* rows) {
    if (s == nullptr || s->iterEnded != 0 || s->iterVar < 0 || s->iterVar >= s->K || s->v[s->iterVar].tree == nullptr)
        return nullptr;
    QoveavlTree* tree = s->v[s->iterVar].tree;
    auto* n = static_cast<const CCLevelNode*>(
        s->iterNode == nullptr ? s->avl->first(tree) : s->avl->next(const_cast<CCLevelNode*>(s->iterNode)));
    while (n != nullptr && n->rows <= 0) n = static_cast<const CCLevelNode*>(s->avl->next(const_cast<CCLevelNode*>(n)));
    /* past the last level the iteration stays at its end */
    if (n == nullptr) {
        s->iterEnded = 1;
        return nullptr;
    }
    s->iterNode = n;
    if (selected != nullptr) *selected = n->selected;
    if (rows != nullptr) *rows = n->rows;
    return n->value;
}
