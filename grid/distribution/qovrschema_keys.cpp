/*
** The schema keys on the Captains: the primary keys every Captain holds
** (step 33) and each foreign key's tree of values by (cube, primary key),
** built on demand, with its look-ups. The pricing and query code calls
** SchemaPk2Fk and its kin; step 33 ShareSchemaPrimaryKeys.
*/
#include "grid/distribution/qovrschema.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "methods/qovrskutil.h"
#include "qov/ext/qoveavl.h"
#include "qov/ext/qoveavl_core.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrschema_internal.h"

using namespace qovrschema_internal;

/* ================================================== Schema keys (Captains) */

namespace {

// SchemaLoadKeyValues returns this for unreadable columns too; only the journal message tells the
// two causes apart.
constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kDupFkey = ostrelMsg(561); /* TWVS1_DUP_FKEY */
constexpr QovStatus kFkLoad = ostrelMsg(565);  /* TWVS1_SCHEMA_LOAD */
constexpr int32_t kNodesPerBlock = 20;
// The key bytes follow the node header directly, so a node is always allocated with keyBytes of
// extra room behind it.
constexpr int32_t kKeyOffset = static_cast<int32_t>(sizeof(ForeignKeyNode));

/* The sum of v over the Captains. */
int32_t captainsSum(NodeState* ns, int32_t v) {
    // Collective: every Captain has to reach this call, or the others wait in it. As a vote each
    // passes 1 for failure, and the result is the number of Captains that failed, the same
    // everywhere.
    GridFunctionSlots* t = ostrelTable();
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opSum, ns->workers);
    return v;
}

/* Rows of a schema on this Captain: a grid-stored one shares none. */
int64_t rowsOf(const SchemaRecord& s) {
    if (s.gridKind == 1 || s.rows == nullptr || s.rows->rowLength <= 0) return 0;
    int64_t n = 0;
    // The division drops an incomplete row at the end of a block. rowAt divides in the same way,
    // so both agree on the numbering.
    for (int32_t b = 0; b < s.rows->blockCount; ++b) n += s.rows->blocks[b].length / s.rows->rowLength;
    return n;
}

/* Row r of a schema (in block order). */
const uint8_t* rowAt(const SchemaRecord& s, int64_t r) {
    // With 16-byte rows and blocks of 48 and 32 bytes, the blocks hold 3 and 2 rows: r = 3 fails
    // the first test, becomes 0 and yields the first row of the second block. The caller keeps r
    // below rowsOf, which also rules out null rows.
    for (int32_t b = 0; b < s.rows->blockCount; ++b) {
        const int64_t n = s.rows->blocks[b].length / s.rows->rowLength;
        if (r < n) return s.rows->blocks[b].data + r * s.rows->rowLength;
        r -= n;
    }
    return nullptr;
}

int32_t pkLengthOf(const SchemaForeignKey* fk) {
    // A numeric key is a double of 8 bytes whatever attr[0] says; a character key counts at least
    // one byte, so no later size comes out as 0.
    return fk->primaryVar.kind != 0 ? 8 : (fk->primaryVar.attr[0] > 0 ? fk->primaryVar.attr[0] : 1);
}
int32_t fkLengthOf(const SchemaForeignKey* fk) {
    return fk->foreignVar.kind != 0 ? 8 : (fk->foreignVar.attr[0] > 0 ? fk->foreignVar.attr[0] : 1);
}

/* The foreign key's column in a schema's rows: its offset, -1 when the schema has none of that name. */
int32_t fkOffsetIn(const SchemaRecord& s, const SchemaForeignKey* fk) {
    // The offset is looked up for each defining schema because the same foreign key may sit at a
    // different place in each one's rows.
    if (s.rows == nullptr) return -1;
    for (int32_t c = 0; c < s.rows->columnCount; ++c)
        if (sameName(s.rows->columns[c], fk->foreignVar)) return s.rows->columns[c].attr[1];
    return -1;
}

/* The column of a schema stored with the cube named like v, with its values; -1 when there is none. */
int32_t gridColumn(const SchemaRecord& s, const NameInfo& v) {
    for (int32_t c = 0; s.gridNames != nullptr && c < s.gridVarCount; ++c) {
        NameInfo col{};
        memcpy(col.name, s.gridNames + static_cast<int64_t>(kGridNameBytes) * c, sizeof col.name);
        // The first column of that name decides. Without values it is accepted only when the table
        // has no rows, since the load loop then never reads it.
        if (sameName(col, v)) return s.gridValues[c] != nullptr || s.gridRows == 0 ? c : -1;
    }
    return -1;
}

/* The key of a primary-key value into node n: the double as it stands, or the blank-padded text and a NUL. */
void encodeKey(const SchemaForeignKey* fk, const uint8_t* pk, ForeignKeyNode* n) {
    // The node needs keyBytes behind its header, which prepareKey sizes to hold the text and its
    // NUL. keyLength leaves the NUL out, and the comparison goes by keyLength.
    uint8_t* key = reinterpret_cast<uint8_t*>(n) + kKeyOffset;
    if (fk->primaryVar.kind != 0) {
        std::memcpy(key, pk, 8);
        n->keyLength = 8;
        return;
    }
    const int32_t len = pkLengthOf(fk);
    std::memcpy(key, pk, static_cast<size_t>(len));
    key[len] = 0;
    n->keyLength = len;
}

// Puts the node at the head of the free list. It must not be in the tree, as its links are cleared
// here. Takes no lock itself: where look-ups run side by side, the caller holds freeLock, as
// SchemaPk2Fk does.
void giveBack(SchemaForeignKey* fk, ForeignKeyNode* n) {
    n->links[0] = n->links[1] = nullptr;
    n->freeNext = fk->freeNodes;
    fk->freeNodes = n;
}

/* The pool, the lock and the key size of a foreign key; false without memory. */
bool prepareKey(SchemaForeignKey* fk) {
    // Can be called again and again: each part is made only while it is missing, so after a
    // failure the next call goes on with what is already there.
    QOVHandle* h = Exported_QOVHandle;
    if (fk->fkPool == nullptr) {
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        fk->fkPool = h != nullptr ? h->qovPoolCreate(h, &pp, L"QovrskFK", nullptr) : nullptr;
        if (fk->fkPool == nullptr) return false;
    }
    if (fk->freeLock == nullptr) {
        QOVLockParams lp{};
        lp.kind = 1;
        if (h->qovLockCreate(h, &lp, L"QovrskFKLock", &fk->freeLock) != QOV_OK) return false;
    }
    // Room for the text and its NUL, rounded up to 8: a 7-character key takes 8 bytes, an
    // 8-character key 16.
    if (fk->keyBytes == 0) fk->keyBytes = fk->primaryVar.kind != 0 ? 8 : (pkLengthOf(fk) + 1 + 7) / 8 * 8;
    return true;
}

/* A value as text for the duplicate note: numbers "%.10g", characters without trailing blanks. */
int32_t valueText(const uint8_t* v, int32_t numeric, int32_t length, wchar_t (&out)[64]) {
    // The result is a length and out gets no terminator, so the text has to be printed with its
    // count.
    if (numeric != 0) {
        double d = 0;
        std::memcpy(&d, v, 8);
        char text[33];
        // Ten significant digits: 0.1 prints as 0.1 and 123456789012 as 1.23456789e+11.
        std::snprintf(text, sizeof text, "%.10g", d);
        int32_t n = 0;
        for (; text[n] != 0 && n < 32; ++n) out[n] = static_cast<unsigned char>(text[n]);
        return n;
    }
    // Longer values are cut to 63 characters before the trailing blanks and NULs are dropped; a
    // value of blanks alone gives length 0.
    int32_t n = length < 63 ? length : 63;
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0)) --n;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v[i]);
    return n;
}

/* Inserts node n (filled); the node in the tree for its key. */
ForeignKeyNode* insert(SchemaForeignKey* fk, ForeignKeyNode* n) {
    // Callers compare the result with n: the same pointer means n went in, another one is the node
    // that already holds this cube and key, and n is still the caller's to give back.
    return static_cast<ForeignKeyNode*>(fk->avl->insert(fk->tree, n));
}

}  // namespace

/* ================================================== Key order */

namespace {

constexpr int32_t kLocalChars = 256; /* keys up to this many bytes convert on the stack */

/* The collation object of the loaded environment, or null. */
QOVCollator* environmentCollation(NodeState* ns) {
    void** inst = ns->methodInstance;
    // Without an instance or its entry the result is null, and textOrder then compares the keys as
    // plain bytes.
    if (inst == nullptr || inst[RSKU_GETSMH] == nullptr) return nullptr;
    return reinterpret_cast<QOVCollator* (*)(void**)>(inst[RSKU_GETSMH])(inst);
}

/* n bytes of key text as kernel text into out (room for n characters); -1 when it does not convert. */
int64_t widen(const SchemaKeyComparer* c, const uint8_t* text, int32_t n, QOVChar* out) {
    // Returns characters, not bytes, which is why the converter's count is divided. The output
    // room assumes that one byte of key gives at most one character.
    if (n <= 0) return 0;
    if (c->toWide != nullptr) {
        int64_t got = 0;
        if (c->toWide->convert(c->toWide, text, n, out, static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(QOVChar)),
                               &got, 0) != QOV_OK)
            return -1;
        return got / static_cast<int64_t>(sizeof(QOVChar));
    }
    // Without a converter only bytes below 0x80 are taken as characters; a single higher byte
    // makes the whole key count as not convertible.
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] >= 0x80) return -1;
        out[i] = static_cast<QOVChar>(text[i]);
    }
    return n;
}

// The common length decides first, then the shorter key comes first: AB sorts before ABC. Bytes
// compare as unsigned values.
int32_t byteOrder(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
    const int32_t c = std::memcmp(a, b, static_cast<size_t>(na < nb ? na : nb));
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

/* Two character keys in the comparer's order, bytes deciding what it cannot. */
int32_t textOrder(const SchemaKeyComparer* c, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
    // No collation, no conversion: the bytes decide alone and nothing is allocated.
    if (c == nullptr || c->coll == nullptr || c->coll->compare == nullptr) return byteOrder(a, na, b, nb);
    QOVChar localA[kLocalChars], localB[kLocalChars];
    QOVChar* wa =
        na <= kLocalChars ? localA : static_cast<QOVChar*>(std::malloc(sizeof(QOVChar) * static_cast<size_t>(na)));
    QOVChar* wb =
        nb <= kLocalChars ? localB : static_cast<QOVChar*>(std::malloc(sizeof(QOVChar) * static_cast<size_t>(nb)));
    const int64_t la = wa != nullptr ? widen(c, a, na, wa) : -1;
    const int64_t lb = wb != nullptr ? widen(c, b, nb, wb) : -1;
    int32_t r = 0;
    // Two converted keys go to the collation. If only one converts, it sorts before the other; if
    // neither does, r stays 0 and the bytes decide.
    if (la >= 0 && lb >= 0) r = c->coll->compare(c->coll, wa, la, wb, lb, QOV_COLL_LOCALE);
    else if ((la >= 0) != (lb >= 0)) r = la >= 0 ? -1 : 1;
    if (wa != localA) std::free(wa);
    if (wb != localB) std::free(wb);
    // The collation may call two different texts equal. Falling back to the bytes keeps such keys
    // apart, since a result of 0 would make the tree take the second as a duplicate of the first.
    return r != 0 ? r : byteOrder(a, na, b, nb);
}

/* The tree's key rule: probe and resident are both nodes. */
struct SchemaKeys {
    // A probe is a full node, not a bare key, so a search needs one with cube, numeric, comparer,
    // keyLength and key bytes filled in, as SchemaPk2Fk2 prepares it.
    static const void* probeOf(const QoveavlTree*, const void* node) { return node; }
    static int compare(const QoveavlTree*, const void* probe, const void* node) {
        return qovrskavlschema_comp(static_cast<const ForeignKeyNode*>(probe),
                                    static_cast<const ForeignKeyNode*>(node));
    }
};
constexpr int kSchemaKeyPath = 90;

}  // namespace

int32_t qovrskavlschema_comp(const ForeignKeyNode* a, const ForeignKeyNode* b) {
    // The cube outranks the key, so cube 0 with K9 comes before cube 1 with K1, and the same key
    // can occur once in each cube.
    if (a->cube != b->cube) return a->cube < b->cube ? -1 : 1;
    const uint8_t* ka = reinterpret_cast<const uint8_t*>(a) + kKeyOffset;
    const uint8_t* kb = reinterpret_cast<const uint8_t*>(b) + kKeyOffset;
    // Testing one side is enough, because the nodes of a tree belong to one foreign key and share
    // its type.
    if (a->numeric != 0) {
        double x = 0, y = 0;
        std::memcpy(&x, ka, 8);
        std::memcpy(&y, kb, 8);
        const bool mx = std::isnan(x), my = std::isnan(y);
        // NaN needs a place of its own: both comparisons below are false for it, so it would equal
        // every number and break the order. Here NaNs equal each other and sort before all
        // numbers.
        if (mx || my) return mx && my ? 0 : (mx ? -1 : 1);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return textOrder(a->comparer != nullptr ? a->comparer : b->comparer, ka, a->keyLength, kb, b->keyLength);
}

// The four plain operations work without a lock; the safe_ forms below wrap them in a TreeLock,
// with 1 for those that change the tree and 0 for those that only read it.
void* schemaforeignkey_adder(QoveavlTree* t, void* node) {
    return qoveavl::treeAdd<SchemaKeys, kSchemaKeyPath>(t, node);
}
void* schemaforeignkey_finder(QoveavlTree* t, const void* probe) { return qoveavl::treeFind<SchemaKeys>(t, probe); }
void* schemaforeignkey_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    return qoveavl::treeFuzzy<SchemaKeys>(t, probe, before, after);
}
void* schemaforeignkey_killer(QoveavlTree* t, const void* probe) {
    return qoveavl::treeRemove<SchemaKeys, kSchemaKeyPath>(t, probe);
}
void* schemaforeignkey_safe_adder(QoveavlTree* t, void* node) {
    qoveavl::TreeLock g(t, 1);
    // Without the lock the tree is left alone and the result is null, so a null from a safe_
    // look-up can mean either no such key or no lock.
    return g.held ? schemaforeignkey_adder(t, node) : nullptr;
}
void* schemaforeignkey_safe_finder(QoveavlTree* t, const void* probe) {
    qoveavl::TreeLock g(t, 0);
    return g.held ? schemaforeignkey_finder(t, probe) : nullptr;
}
void* schemaforeignkey_safe_fuzzier(QoveavlTree* t, const void* probe, void** before, void** after) {
    qoveavl::TreeLock g(t, 0);
    if (!g.held) {
        // The neighbours are cleared so that a caller does not go on with stale pointers; either
        // address may be null.
        if (before != nullptr) *before = nullptr;
        if (after != nullptr) *after = nullptr;
        return nullptr;
    }
    return schemaforeignkey_fuzzier(t, probe, before, after);
}
void* schemaforeignkey_safe_killer(QoveavlTree* t, const void* probe) {
    qoveavl::TreeLock g(t, 1);
    return g.held ? schemaforeignkey_killer(t, probe) : nullptr;
}

// Filled by position, so the entries must stand in the order of the fields of QoveavlOps.
// SchemaLoadKeyValues hands this table to the tree as its custom key rule.
const QoveavlOps schemaforeignkey = {
    schemaforeignkey_adder,        schemaforeignkey_finder,      schemaforeignkey_fuzzier,
    schemaforeignkey_killer,       schemaforeignkey_safe_adder,  schemaforeignkey_safe_finder,
    schemaforeignkey_safe_fuzzier, schemaforeignkey_safe_killer,
};

// Takes the first free node, allocating a block of them when the list is empty. The caller owns
// the node until it is inserted or given back. No lock is taken here, so look-ups that share the
// foreign key must hold freeLock around the call.
ForeignKeyNode* SchemaGetFkNode(SchemaForeignKey* fk) {
    if (fk == nullptr || !prepareKey(fk)) return nullptr;
    if (fk->freeNodes == nullptr) {
        /* nodes follow one another in the block: each starts on an 8-byte boundary whatever its key's length */
        const uint64_t size = (static_cast<uint64_t>(kKeyOffset + fk->keyBytes) + 7) / 8 * 8;
        // The zeroing matters: keyedNode does not set reported, so a fresh node must come with 0
        // there for its first duplicate to be noted.
        auto* block = static_cast<uint8_t*>(fk->fkPool->alloc(fk->fkPool, size * kNodesPerBlock, QOV_ALLOC_ZERO));
        if (block == nullptr) return nullptr;
        // giveBack adds at the head, so going backwards leaves the block's first node in front and
        // the nodes are handed out in address order.
        for (int32_t i = kNodesPerBlock - 1; i >= 0; --i)
            giveBack(fk, reinterpret_cast<ForeignKeyNode*>(block + size * static_cast<uint64_t>(i)));
    }
    ForeignKeyNode* n = fk->freeNodes;
    fk->freeNodes = n->freeNext;
    n->freeNext = nullptr;
    // The node points into the foreign key's own structure, which therefore must not move while
    // its nodes are in use.
    n->comparer = &fk->comparer;
    return n;
}

namespace {

/* A free node for the value of key pk in the cube, defined by the schema at position; null without memory. */
ForeignKeyNode* keyedNode(SchemaForeignKey* fk, const uint8_t* pk, const uint8_t* fkValue, int32_t cube,
                          int32_t position) {
    ForeignKeyNode* n = SchemaGetFkNode(fk);
    if (n == nullptr) return nullptr;
    n->numeric = fk->primaryVar.kind != 0 ? 1 : 0;
    // Only the pointer is kept: the value's bytes have to outlive the tree. The primary key, in
    // contrast, is copied into the node.
    n->fkValue = fkValue;
    n->cube = cube;
    n->position = position;
    encodeKey(fk, pk, n);
    return n;
}

}  // namespace

// Adds one row to the tree, with a node for each cube the schema applies to. The first value
// loaded for a cube and key stays; later ones are dropped. On kNoMemory the nodes already inserted
// remain, and SchemaLoadKeyValues discards the whole tree.
QovStatus loadSingleForeignKey(NodeState* ns, const SchemaRecord* s, int32_t p, SchemaForeignKey* fk, const uint8_t* pk,
                               const uint8_t* fkValue, QOVJournal* journal) {
    const int32_t cubes = ns->base.cubeCount;
    // A cubeIndex of -1 stands for every cube: with cubeCount 3 it gives cubes 0 to 2, while a
    // cubeIndex of 1 gives cube 1 alone.
    const int32_t first = s->cubeIndex == -1 ? 0 : s->cubeIndex, last = s->cubeIndex == -1 ? cubes - 1 : s->cubeIndex;
    for (int32_t cube = first; cube <= last; ++cube) {
        ForeignKeyNode* n = keyedNode(fk, pk, fkValue, cube, p);
        if (n == nullptr) return kNoMemory;
        ForeignKeyNode* in = insert(fk, n);
        if (in == n) continue;
        const int32_t L = fkLengthOf(fk);
        // Noted only when the values differ, and once for each resident node, so a key repeated a
        // thousand times does not flood the journal. The same value again is dropped silently.
        if (journal != nullptr && in->reported == 0 && std::memcmp(in->fkValue, fkValue, static_cast<size_t>(L)) != 0) {
            wchar_t key[64], kept[64];
            const int32_t kn = valueText(pk, n->numeric, pkLengthOf(fk), key);
            const int32_t vn = valueText(in->fkValue, fk->foreignVar.kind != 0 ? 1 : 0, L, kept);
            const Name fkName(fk->foreignVar), pkName(fk->primaryVar);
            qovlStatusToJnl(journal, QOV_LVL_WARN, kDupFkey, fkName.s, pkName.s, kn, key, fkName.s, vn, kept);
            in->reported = 1;
        }
        // The rejected node was never linked into the tree, so it can go straight back and serve
        // the next row.
        giveBack(fk, n);
    }
    return QOV_OK;
}

// Collective over the Captains. Afterwards pkCounts[r] and pkValues[r] of each schema describe the
// rows of Captain r, keys packed at pkLength apart. SchemaLoadKeyValues pairs its foreign values
// with these keys by position, so this must run before it when there is more than one Captain.
QovStatus ShareSchemaPrimaryKeys(NodeState* ns) {
    const int32_t N = ns->captains;
    if (N <= 1 || ns->schemaCount <= 0 || ns->schemas == nullptr) return QOV_OK;
    GridFunctionSlots* t = ostrelTable();
    const int32_t me = ns->ownRank;
    bool failed = false;
    /* 1, 2: own counts and keys */
    for (int32_t i = 0; i < ns->schemaCount; ++i) {
        SchemaRecord& s = ns->schemas[i];
        s.pkCounts = static_cast<int32_t*>(ostrelAlloc(ns, 4ull * static_cast<uint64_t>(N)));
        s.pkValues = static_cast<uint8_t**>(ostrelAlloc(ns, sizeof(uint8_t*) * static_cast<uint64_t>(N)));
        if (s.pkCounts == nullptr || s.pkValues == nullptr) {
            // A failure is only remembered: returning here would leave the other Captains waiting
            // in the vote that follows the loop.
            failed = true;
            continue;
        }
        std::memset(s.pkCounts, 0, 4ull * static_cast<size_t>(N));
        std::memset(s.pkValues, 0, sizeof(uint8_t*) * static_cast<size_t>(N));
        const int64_t own = rowsOf(s);
        // A schema without rows here keeps count 0 and a null pointer; the schemas stored with the
        // cube take this way too.
        if (own <= 0 || me < 0 || me >= N) continue;
        s.pkCounts[me] = static_cast<int32_t>(own);
        s.pkValues[me] =
            static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(own) * static_cast<uint64_t>(s.pkLength)));
        if (s.pkValues[me] == nullptr) {
            failed = true;
            continue;
        }
        // The keys are copied in rowAt order, the order in which SchemaLoadKeyValues later packs
        // the foreign values. Changing one side alone would match keys with the wrong values.
        for (int64_t r = 0; r < own; ++r)
            std::memcpy(s.pkValues[me] + r * s.pkLength, rowAt(s, r) + s.pkOffset, static_cast<size_t>(s.pkLength));
    }
    /* 3: the counts, room for the others' keys, the keys */
    bool failedAnywhere = captainsSum(ns, failed ? 1 : 0) != 0;
    for (int32_t i = 0; i < ns->schemaCount && !failedAnywhere; ++i) {
        SchemaRecord& s = ns->schemas[i];
        // Each Captain has filled only its own entry and the rest are 0, so the sum is the full
        // table: 5,0,0 and 0,0,0 and 0,0,4 give 5,0,4 everywhere.
        ostrel_MPI_Allreduce(t->inPlace, s.pkCounts, N, t->typeInt32, t->opSum, ns->workers);
        for (int32_t r = 0; r < N; ++r)
            if (r != me && s.pkCounts[r] > 0) {
                s.pkValues[r] = static_cast<uint8_t*>(
                    ostrelAlloc(ns, static_cast<uint64_t>(s.pkCounts[r]) * static_cast<uint64_t>(s.pkLength)));
                // Remembered again rather than acted on, as the remaining Allreduce calls have to
                // be matched by all Captains.
                if (s.pkValues[r] == nullptr) failed = true;
            }
    }
    // failedAnywhere is the same on all Captains, so they take or skip this second vote together.
    // No keys travel until each has room for them.
    if (!failedAnywhere) failedAnywhere = captainsSum(ns, failed ? 1 : 0) != 0;
    for (int32_t i = 0; i < ns->schemaCount && !failedAnywhere; ++i) {
        SchemaRecord& s = ns->schemas[i];
        // Captain r sends, the others receive. The counts agree by now, so all of them skip the
        // same empty senders.
        for (int32_t r = 0; r < N; ++r)
            if (s.pkCounts[r] > 0) {
                QovStatus got = QOV_OK;
                qovrSendRecvBcast(s.pkValues[r], static_cast<int64_t>(s.pkCounts[r]) * s.pkLength, t->typeByte, r, -1,
                                  ns->workers, me, &got);
            }
    }
    /* 4 */
    if (failedAnywhere) {
        if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, kNoMem);
        return kNoMemory;
    }
    return QOV_OK;
}

// Builds the tree once; with a tree in place it returns at once. With several Captains it is
// collective, so all must call it for the same foreign key. Own rows are loaded first, then the
// values are exchanged and the other Captains' rows added. After a failure tree is null again,
// look-ups find nothing and a later call starts over.
QovStatus SchemaLoadKeyValues(NodeState* ns, SchemaForeignKey* fk, QOVJournal* journal) {
    if (fk == nullptr || fk->tree != nullptr) return QOV_OK;
    const int32_t N = ns->captains > 0 ? ns->captains : 1, me = ns->ownRank;
    GridFunctionSlots* t = N > 1 ? ostrelTable() : nullptr;
    const int32_t L = fkLengthOf(fk), P = fk->definingCount;
    bool failed = false, unreadable = false;
    /* 2: pool and tree */
    if (!prepareKey(fk)) failed = true;
    if (!failed && fk->avl == nullptr) {
        QOVHandle* h = Exported_QOVHandle;
        fk->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    }
    if (!failed && fk->avl != nullptr) {
        // Set before the first insert, because the order of a filled tree must not change: a
        // search would then turn off at the wrong node.
        if (fk->comparer.coll == nullptr) fk->comparer = SchemaKeyComparer{environmentCollation(ns), ns->toWide};
        const QoveavlKeyDesc d{1, 0, QOVEAVL_KEY_CUSTOM, 0, &schemaforeignkey, nullptr};
        fk->tree = fk->avl->create(fk->avl, &d, 0, L"QovrskFKVarTree");
    }
    // Catches a missing extension and a failed create alike. The function goes on to the vote
    // instead of returning here.
    if (fk->tree == nullptr) failed = true;
    /* 3: this Captain's values for the others */
    int64_t own = 0;
    for (int32_t p = 0; p < P; ++p) own += rowsOf(*fk->defining[p]);
    // With one Captain there is nobody to send to, and the nodes point straight at the schema's
    // rows.
    const bool share = N > 1 && fk->defining != nullptr;
    uint8_t* values = nullptr;
    int32_t* cubes = nullptr;
    int32_t* positions = nullptr;
    // What is sent: a value of L bytes for each row, its schema's position only if several schemas
    // define the key, and its cube only if cubeKeyed is set. The receiver fills in for the parts
    // left out.
    if (!failed && share && own > 0) {
        values = static_cast<uint8_t*>(
            fk->fkPool->alloc(fk->fkPool, static_cast<uint64_t>(own) * static_cast<uint64_t>(L), 0));
        if (P > 1)
            positions = static_cast<int32_t*>(fk->fkPool->alloc(fk->fkPool, 4ull * static_cast<uint64_t>(own), 0));
        if (ns->cubeKeyed != 0)
            cubes = static_cast<int32_t*>(fk->fkPool->alloc(fk->fkPool, 4ull * static_cast<uint64_t>(own), 0));
        if (values == nullptr || (P > 1 && positions == nullptr) || (ns->cubeKeyed != 0 && cubes == nullptr))
            failed = true;
    }
    /* 4: the local load */
    int64_t at = 0;
    for (int32_t p = 0; p < P && !failed && !unreadable; ++p) {
        const SchemaRecord& s = *fk->defining[p];
        const int64_t n = rowsOf(s);
        const int32_t off = n > 0 ? fkOffsetIn(s, fk) : 0;
        // Checked before any row is read: a column that is absent or reaches past the row makes
        // the schema unreadable. Without rows there is nothing to check, and s.rows may be null.
        if (n > 0 && (off < 0 || off + L > s.rows->rowLength || s.pkOffset + s.pkLength > s.rows->rowLength))
            unreadable = true;
        for (int64_t r = 0; r < n && !failed && !unreadable; ++r, ++at) {
            const uint8_t* row = rowAt(s, r);
            if (values != nullptr) {
                // at runs on across the schemas. With 3 rows in the first and 2 in the second, the
                // second's values sit at 3 and 4, and the receivers count in the same way.
                std::memcpy(values + at * L, row + off, static_cast<size_t>(L));
                if (cubes != nullptr) cubes[at] = s.cubeIndex;
                if (positions != nullptr) positions[at] = p;
            }
            // The local nodes point into the schema's rows, not into values, so those rows must
            // stay in memory as long as the tree is used.
            if (loadSingleForeignKey(ns, &s, p, fk, row + s.pkOffset, row + off, journal) != QOV_OK) failed = true;
        }
    }
    /* 4, a schema stored with the cube: every Captain's file holds the whole table, which it loads alone */
    for (int32_t p = 0; p < P && !failed && !unreadable; ++p) {
        const SchemaRecord& s = *fk->defining[p];
        if (s.gridKind != 1 || s.gridValues == nullptr) continue;
        const int32_t pc = gridColumn(s, fk->primaryVar), fc = gridColumn(s, fk->foreignVar);
        // The stored columns may be wider than the key but not narrower, since the full key length
        // is read from each value.
        if (pc < 0 || fc < 0 || s.gridLengths[pc] < pkLengthOf(fk) || s.gridLengths[fc] < L) {
            unreadable = true;
            break;
        }
        // Rows are one stored width apart: with pw 12 and a key of 8, row 2 starts at byte 24 and
        // its first 8 bytes are the key.
        const int64_t pw = s.gridLengths[pc], fw = s.gridLengths[fc];
        for (int64_t r = 0; r < s.gridRows && !failed; ++r)
            if (loadSingleForeignKey(ns, &s, p, fk, s.gridValues[pc] + r * pw, s.gridValues[fc] + r * fw, journal) !=
                QOV_OK)
                failed = true;
    }
    if (unreadable && journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kFkLoad);
    if ((failed || unreadable) && journal != nullptr && !unreadable) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
    /* 6: everyone's verdict */
    bool bad = failed || unreadable;
    // The vote stands before the test of bad on purpose: a Captain that has already failed must
    // still take part. One that had no fault of its own journals the load message and fails with
    // the others.
    if (N > 1 && captainsSum(ns, bad ? 1 : 0) != 0 && !bad) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kFkLoad);
        bad = true;
    }
    if (bad || !share) {
        // Dropping the tree lets the next call build it anew. The nodes stay in the pool's memory
        // until that is destroyed.
        if (bad) fk->tree = nullptr;
        return bad ? kNoMemory : QOV_OK;
    }
    /* 7: every other Captain's values, kept in the pool (the nodes point into them) */
    std::vector<int64_t> counts(static_cast<size_t>(N), 0);
    // The number of values to expect from each Captain, taken from the shared key counts. For this
    // Captain it equals own, as both count the same rows.
    for (int32_t r = 0; r < N; ++r)
        for (int32_t p = 0; p < P; ++p)
            if (fk->defining[p]->pkCounts != nullptr) counts[static_cast<size_t>(r)] += fk->defining[p]->pkCounts[r];
    std::vector<uint8_t*> theirValues(static_cast<size_t>(N), nullptr);
    std::vector<int32_t*> theirCubes(static_cast<size_t>(N), nullptr), theirPositions(static_cast<size_t>(N), nullptr);
    for (int32_t r = 0; r < N; ++r) {
        const int64_t c = counts[static_cast<size_t>(r)];
        if (r == me) {
            // For its own turn a Captain uses the arrays packed above as the send buffers.
            theirValues[static_cast<size_t>(r)] = values;
            theirCubes[static_cast<size_t>(r)] = cubes;
            theirPositions[static_cast<size_t>(r)] = positions;
            continue;
        }
        if (c <= 0) continue;
        QOVPool* pl = fk->fkPool;
        theirValues[static_cast<size_t>(r)] =
            static_cast<uint8_t*>(pl->alloc(pl, static_cast<uint64_t>(c) * static_cast<uint64_t>(L), 0));
        if (ns->cubeKeyed != 0)
            theirCubes[static_cast<size_t>(r)] =
                static_cast<int32_t*>(pl->alloc(pl, 4ull * static_cast<uint64_t>(c), 0));
        if (P > 1)
            theirPositions[static_cast<size_t>(r)] =
                static_cast<int32_t*>(pl->alloc(pl, 4ull * static_cast<uint64_t>(c), 0));
        if (theirValues[static_cast<size_t>(r)] == nullptr ||
            (ns->cubeKeyed != 0 && theirCubes[static_cast<size_t>(r)] == nullptr) ||
            (P > 1 && theirPositions[static_cast<size_t>(r)] == nullptr))
            failed = true;
    }
    // The last vote before the transfers: if one Captain lacks room, none starts sending.
    if (captainsSum(ns, failed ? 1 : 0) != 0) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
        fk->tree = nullptr;
        return kNoMemory;
    }
    for (int32_t r = 0; r < N; ++r) {
        const int64_t c = counts[static_cast<size_t>(r)];
        if (c <= 0) continue;
        QovStatus got = QOV_OK;
        // Values, cubes, positions: all Captains must make these calls in the same order and under
        // the same conditions, or one's cubes would meet another's values.
        qovrSendRecvBcast(theirValues[static_cast<size_t>(r)], c * L, t->typeByte, r, -1, ns->workers, me, &got);
        if (ns->cubeKeyed != 0)
            qovrSendRecvBcast(theirCubes[static_cast<size_t>(r)], c, t->typeInt32, r, -1, ns->workers, me, &got);
        if (P > 1)
            qovrSendRecvBcast(theirPositions[static_cast<size_t>(r)], c, t->typeInt32, r, -1, ns->workers, me, &got);
    }
    /* 8: the others' rows into the tree, the earliest defining schema winning */
    const int32_t cubesAll = ns->base.cubeCount;
    for (int32_t r = 0; r < N && !failed; ++r) {
        if (r == me || counts[static_cast<size_t>(r)] <= 0) continue;
        // k numbers the rows of Captain r across all defining schemas and picks the value, while j
        // restarts with each schema and picks the key. If r sent 3 and 2 rows, its value 4 belongs
        // to key 1 of the second schema.
        int64_t k = 0;
        for (int32_t p = 0; p < P && !failed; ++p) {
            const SchemaRecord& s = *fk->defining[p];
            const int32_t rows = s.pkCounts != nullptr ? s.pkCounts[r] : 0;
            for (int32_t j = 0; j < rows && !failed; ++j, ++k) {
                const uint8_t* pk = s.pkValues[r] + static_cast<int64_t>(j) * s.pkLength;
                const uint8_t* v = theirValues[static_cast<size_t>(r)] + k * L;
                // Without a cube array the schema's own cubeIndex holds, and -1 again means every
                // cube.
                const int32_t shared =
                    theirCubes[static_cast<size_t>(r)] != nullptr ? theirCubes[static_cast<size_t>(r)][k] : s.cubeIndex;
                const int32_t pos =
                    theirPositions[static_cast<size_t>(r)] != nullptr ? theirPositions[static_cast<size_t>(r)][k] : 0;
                const int32_t first = shared == -1 ? 0 : shared, last = shared == -1 ? cubesAll - 1 : shared;
                for (int32_t cube = first; cube <= last && !failed; ++cube) {
                    ForeignKeyNode* n = keyedNode(fk, pk, v, cube, pos);
                    if (n == nullptr) {
                        failed = true;
                        break;
                    }
                    ForeignKeyNode* in = insert(fk, n);
                    if (in == n) continue;
                    // Only a smaller position replaces the resident's value: 1 displaces 2,
                    // another 1 changes nothing. Cube and key stay as they are, so the node keeps
                    // its place in the tree. Duplicates met here are not journalled.
                    if (pos < in->position) {
                        auto* copy = static_cast<uint8_t*>(fk->fkPool->alloc(fk->fkPool, static_cast<uint64_t>(L), 0));
                        if (copy == nullptr) failed = true;
                        else {
                            std::memcpy(copy, v, static_cast<size_t>(L));
                            in->fkValue = copy;
                            in->position = pos;
                        }
                    }
                    // Also reached when the value was taken over, since the resident node received
                    // it and n itself never entered the tree.
                    giveBack(fk, n);
                }
            }
        }
    }
    if (failed) {
        if (journal != nullptr) qovlStatusToJnl(journal, QOV_LVL_ERROR, kNoMem);
        fk->tree = nullptr;
        return kNoMemory;
    }
    return QOV_OK;
}

// Looks up with a node the caller got from SchemaGetFkNode, which has set its comparer. The node
// is overwritten on each call and never inserted, so one node can serve many look-ups, but not two
// at the same time. Null means no tree, a missing argument or an unknown key.
const uint8_t* SchemaPk2Fk2(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube, ForeignKeyNode* key) {
    if (fk == nullptr || fk->tree == nullptr || key == nullptr || pk == nullptr) return nullptr;
    key->cube = cube;
    key->numeric = fk->primaryVar.kind != 0 ? 1 : 0;
    encodeKey(fk, pk, key);
    const auto* found = static_cast<const ForeignKeyNode*>(fk->avl->find(fk->tree, key));
    // Points at the stored value itself: as many bytes as the foreign key is long, without a
    // terminator, and not to be freed by the caller.
    return found != nullptr ? found->fkValue : nullptr;
}

// The lock covers only taking the node and giving it back. The search runs outside it, so look-ups
// from several threads hold each other up only briefly. A caller with many look-ups can keep a
// node and call SchemaPk2Fk2 instead.
const uint8_t* SchemaPk2Fk(SchemaForeignKey* fk, const uint8_t* pk, int32_t cube) {
    if (fk == nullptr || fk->tree == nullptr || fk->freeLock == nullptr) return nullptr;
    QOVLock* l = fk->freeLock;
    if (l->acquire(l, 1, 1) != QOV_OK) return nullptr;
    ForeignKeyNode* key = SchemaGetFkNode(fk);
    l->release(l);
    if (key == nullptr) return nullptr;
    const uint8_t* v = SchemaPk2Fk2(fk, pk, cube, key);
    l->acquire(l, 1, 1);
    // v points at the value of the node in the tree, not into key, so it remains valid once key is
    // back in the free list.
    giveBack(fk, key);
    l->release(l);
    return v;
}
