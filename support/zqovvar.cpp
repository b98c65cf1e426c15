/*
** Variable lists (zqovv family): list operations the data bridge calls
** through the list record, the role arrays of a finalised list, and the
** blob written from a list and rebuilt into one; their name indexes are
** the threaded AVL trees of zqovvar_avl.cpp. Linked into the client
** procedure library and the grid extension.
*/
#include "zqovvar.h"

#include <cstring>
#include <cwchar>

#include "qovext.h"
#include "zqovvar_internal.h"

using namespace zqovv;

namespace {

/* ============================================================ Pools, extensions */

QOVPool* makePool(const QOVChar* name, uint32_t flags) {
    // The kernel handle is read on each call, and with no handle the result is null, so callers
    // treat a missing kernel like a failed pool creation. Parameters other than flags are left
    // zero.
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams p{};
    p.flags = flags;
    return h->qovPoolCreate(h, &p, name, nullptr);
}

// The name goes over with its length in characters, not counting the terminator. The result is the
// generic extension record, which callers cast to the extension type they asked for and later hand
// back through releaseExtension.
ExtensionRec* loadExtension(const QOVChar* name) {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    return h->qovExtensionLoad(h, name, static_cast<int64_t>(std::wcslen(name)), nullptr, nullptr);
}

// Accepts null, so clean-up code can pass on whatever a half-finished set-up left behind.
void releaseExtension(ExtensionRec* rec) {
    QOVHandle* h = Exported_QOVHandle;
    if (rec != nullptr && h != nullptr) h->qovExtensionRelease(h, rec);
}

/* ============================================================ List helpers */

bool hasIndexes(const ZqovVarList* l) { return l->priv != nullptr && l->priv->nameTree != nullptr; }

// The lengths are compared first, so names of different length are unequal whatever compareNames
// would say of them.
bool sameName(const ZqovVar* a, const ZqovVar* b) {
    return a->nameLen == b->nameLen && compareNames(a->name, a->nameLen, b->name, b->nameLen) == 0;
}

// Full walk of the list, needed once the current largest is gone. The strict comparison keeps the
// earliest of equals: with ordinals 3, 7, 7 the first 7 is chosen. An empty list leaves largest
// null.
void findLargest(ZqovVarList* l) {
    l->largest = nullptr;
    for (ZqovVar* v = l->first; v != nullptr; v = v->next)
        if (l->largest == nullptr || v->ordinal > l->largest->ordinal) l->largest = v;
}

/* Unlinks v from the list and frees it to the list's pool. */
void unlinkAndFree(ZqovVarList* l, ZqovVar* v) {
    // The index slots are not touched here. In an indexed list the caller has to clear or
    // overwrite the slots that point to v, and move any node key that borrows v's name, or the
    // trees keep pointers into freed memory.
    if (v->prev != nullptr) v->prev->next = v->next;
    else l->first = v->next;
    if (v->next != nullptr) v->next->prev = v->prev;
    else l->last = v->prev;
    l->nVars -= 1;
    // Noted while v is still a valid record. The new search has to wait until v is unlinked,
    // otherwise it could choose v again.
    const bool wasLargest = l->largest == v;
    l->pool->free(l->pool, v);
    if (wasLargest) findLargest(l);
}

// Precondition for copying a template or writing a record to a blob. Text lengths are 64-bit in
// the record but are stored as 32-bit integers in a blob, hence the INT32_MAX limits. A null
// pointer is accepted where its length is zero.
bool lengthsOk(const ZqovVar* t) {
    return t->nameLen >= 0 && t->labelLen >= 0 && t->formatLen >= 0 && t->rawLen >= 0 && t->nameLen <= INT32_MAX &&
           t->labelLen <= INT32_MAX && t->formatLen <= INT32_MAX && (t->nameLen == 0 || t->name != nullptr) &&
           (t->labelLen == 0 || t->label != nullptr) && (t->formatLen == 0 || t->format != nullptr) &&
           (t->rawLen == 0 || t->raw != nullptr);
}

/* A record of the list's pool holding a copy of t (list links cleared), or null. */
ZqovVar* newRecord(ZqovVarList* l, const ZqovVar* t) {
    // Header, texts and raw bytes share one allocation, so a single free releases the whole
    // record. With 4-byte characters, a name of 4, a label of 10, no format and 8 raw bytes take
    // 256 + 56 + 8 = 320 bytes.
    const uint64_t w = sizeof(QOVChar);
    const uint64_t chars = static_cast<uint64_t>(t->nameLen + t->labelLen + t->formatLen);
    auto* v = static_cast<ZqovVar*>(
        l->pool->alloc(l->pool, sizeof(ZqovVar) + w * chars + static_cast<uint64_t>(t->rawLen), QOV_ALLOC_ZERO));
    if (v == nullptr) return nullptr;
    // Fields are copied one by one so that the template's next and prev stay behind; the zeroed
    // allocation leaves the new links null. The caller can therefore pass a record that is itself
    // in a list as template.
    v->host0 = t->host0;
    v->kind = t->kind;
    v->role = t->role;
    v->host12 = t->host12;
    v->host16 = t->host16;
    v->number = t->number;
    v->host56 = t->host56;
    v->host64 = t->host64;
    v->host72 = t->host72;
    v->host80 = t->host80;
    v->host84 = t->host84;
    v->host92 = t->host92;
    // These two pointers are copied as they are. What they point to is not duplicated and does not
    // become the record's property.
    v->hostPtr104 = t->hostPtr104;
    v->hostPtr112 = t->hostPtr112;
    v->ordinal = t->ordinal;
    v->host224 = t->host224;
    v->host248 = t->host248;
    // The first byte after the 256-byte header; the texts are packed from here without
    // terminators.
    auto* at = reinterpret_cast<QOVChar*>(v + 1);
    auto copyText = [&at](const QOVChar* src, int64_t n, const QOVChar** dst, int64_t* dn) {
        *dn = n;
        // An empty text keeps the null pointer from the zeroed allocation, even if the template
        // had a non-null pointer with length zero.
        if (n == 0) return;
        std::memcpy(at, src, static_cast<size_t>(n) * sizeof(QOVChar));
        *dst = at;
        at += n;
    };
    copyText(t->name, t->nameLen, &v->name, &v->nameLen);
    copyText(t->label, t->labelLen, &v->label, &v->labelLen);
    copyText(t->format, t->formatLen, &v->format, &v->formatLen);
    v->rawLen = t->rawLen;
    if (t->rawLen > 0) {
        // By now the cursor stands behind the last text, so the raw bytes come last and their odd
        // lengths cannot misalign the characters. The position is aligned for a character, not
        // necessarily for a wider type.
        std::memcpy(at, t->raw, static_cast<size_t>(t->rawLen));
        v->raw = at;
    }
    return v;
}

/* A node for tree 0 (name-first) or 1 (number-first): from the free list, else the tree's block. */
ZqovVarNode* takeNode(qovVarListPrivate* p, int numberTree) {
    // Freed nodes are shared by both trees, so a node that came from the name block may later
    // serve the number tree.
    if (p->freeNodes != nullptr) {
        ZqovVarNode* n = p->freeNodes;
        p->freeNodes = n->twin;
        return n;
    }
    ZqovVarNode** block = numberTree ? &p->numberBlock : &p->nameBlock;
    int32_t* used = numberTree ? &p->numberUsed : &p->nameUsed;
    // A block is full when 1000 nodes have been handed out. The pointer then moves to a fresh
    // block, while the old one stays allocated in the node pool because its nodes may still be
    // linked into a tree.
    if (*block == nullptr || *used > ZQOVV_NODES_PER_BLOCK - 1) {
        auto* b =
            static_cast<ZqovVarNode*>(p->nodePool->alloc(p->nodePool, sizeof(ZqovVarNode) * ZQOVV_NODES_PER_BLOCK, 0));
        if (b == nullptr) return nullptr;
        *block = b;
        *used = 0;
    }
    // Slots and twin hold no meaningful values yet; fillKey sets links and key, and indexRecord
    // clears the slots once the node is in its tree.
    return &(*block)[(*used)++];
}

// Overwrites twin with the free-list link, so a caller that needs the partner node must fetch it
// before giving this one back. The node must already be out of its tree.
void giveNode(qovVarListPrivate* p, ZqovVarNode* n) {
    n->twin = p->freeNodes;
    p->freeNodes = n;
}

// The key borrows the record's name instead of copying it. Whoever frees that record has to point
// the key at another live record of the same name, or take the node out of its tree first.
void fillKey(ZqovVarNode* n, const ZqovVar* v, uint8_t nameFirst) {
    n->link[0] = n->link[1] = 0;
    n->key.name = v->name;
    n->key.nameLen = v->nameLen;
    n->key.number = v->number;
    // Mode 2 compares name and number together, so variables sharing just one of the two get
    // separate nodes.
    n->key.mode = 2;
    n->key.nameFirst = nameFirst;
    std::memset(n->key.r25, 0, sizeof n->key.r25);
}

/* Indexes record v; false when no node could be had (v is then not indexed). */
bool indexRecord(ZqovVarList* l, ZqovVar* v) {
    // Each name and number pair has two twin nodes, one per tree, with the same slots. Both nodes
    // are obtained before either tree is changed, so running out of memory here leaves the trees
    // as they were.
    qovVarListPrivate* p = l->priv;
    QoveavlExt* x = p->avl;
    ZqovVarNode* num = takeNode(p, 1);
    ZqovVarNode* nam = num != nullptr ? takeNode(p, 0) : nullptr;
    if (nam == nullptr) {
        if (num != nullptr) giveNode(p, num);
        return false;
    }
    fillKey(num, v, 0);
    fillKey(nam, v, 1);
    // Insert answers with the node now in the tree: the one passed in if the key was new, or the
    // existing one if the key was already there.
    auto* got = static_cast<ZqovVarNode*>(x->insert(p->numberTree, num));
    if (got == nullptr) {
        giveNode(p, nam);
        giveNode(p, num);
        return false;
    }
    // New key: the slots are cleared here because the node may come from the free list with old
    // pointers in them.
    if (got == num) {
        std::memset(num->slot, 0, sizeof num->slot);
        auto* g2 = static_cast<ZqovVarNode*>(x->insert(p->nameTree, nam));
        if (g2 != nam) {
            // The trees must hold the same set of keys, so a failed insertion into the name tree
            // takes the number node out again before both nodes go back to the free list.
            x->remove(p->numberTree, &num->key);
            giveNode(p, nam);
            giveNode(p, num);
            return false;
        }
        std::memset(nam->slot, 0, sizeof nam->slot);
        num->twin = nam;
        nam->twin = num;
    } else {
        // Known key: the two spare nodes go back and the existing pair is used, the second one
        // reached through twin without another search.
        giveNode(p, nam);
        giveNode(p, num);
        num = got;
        nam = got->twin;
        ZqovVar* older = num->slot[v->role];
        // Without the duplicates flag, the new record replaces the one with the same name, number
        // and role. With it, the older record stays in the list, but the slot moves on to the
        // newest, which is the one lookups then return.
        if (older != nullptr && (l->flags & ZQOVV_DUPLICATES) == 0) {
            unlinkAndFree(l, older);
            // Both keys may have borrowed the name of the record just freed, so they are moved to
            // the new record's copy before another search can compare them.
            num->key.name = nam->key.name = v->name;
        }
    }
    num->slot[v->role] = v;
    nam->slot[v->role] = v;
    return true;
}

/* The record in the lowest non-empty slot of node n, or null. */
ZqovVar* lowestSlot(const ZqovVarNode* n) {
    // Slot order is role order, so a node holding roles 1 and 6 yields the role 1 record.
    for (int r = 0; r < ZQOVV_ROLE_SLOTS; ++r)
        if (n->slot[r] != nullptr) return n->slot[r];
    return nullptr;
}

// Guards the slot array, which has 30 entries. A record with another role can still be in the
// list; it is just not indexed.
bool roleIndexed(int32_t role) { return role >= 0 && role < ZQOVV_ROLE_SLOTS; }

/* Adds a copy of t: AddVar's steps 2 to 7. */
ZqovVar* addRecord(ZqovVarList* l, const ZqovVar* t) {
    // The template is not checked here: AddVar runs lengthsOk first, and MakeVarListFromBlob does
    // its own length checks.
    ZqovVar* v = newRecord(l, t);
    if (v == nullptr) return nullptr;
    // The strict comparison leaves an earlier record in place when ordinals are equal, matching
    // findLargest.
    if (l->largest == nullptr || l->largest->ordinal < v->ordinal) l->largest = v;
    l->nVars += 1;
    v->prev = l->last;
    if (l->last != nullptr) l->last->next = v;
    else l->first = v;
    l->last = v;
    // Indexing comes after linking because indexRecord may unlink the record being replaced, and
    // because unlinkAndFree below expects a record that is linked and counted.
    if (hasIndexes(l) && roleIndexed(v->role) && !indexRecord(l, v)) {
        /* A record the indexes cannot find would be lost to every lookup: refuse it. */
        unlinkAndFree(l, v);
        return nullptr;
    }
    return v;
}

// Also used for a half-built set of indexes, so the trees, the node pool and the extension may
// each be missing.
void destroyIndexes(qovVarListPrivate* p) {
    if (p == nullptr) return;
    QoveavlExt* x = p->avl;
    QoveavlTree* trees[2] = {p->nameTree, p->numberTree};
    for (QoveavlTree* t : trees) {
        if (t == nullptr || x == nullptr) continue;
        {
            // The inner scope releases the lock before the tree it refers to is destroyed.
            TreeLock g(t, 1);
            x->empty(t);
        }
        x->destroy(t);
    }
    p->nameTree = p->numberTree = nullptr;
    // Comes after the trees are emptied, because their nodes live in this pool. Destroying it
    // frees the node blocks in one go, including full ones no longer reachable through nameBlock
    // or numberBlock.
    if (p->nodePool != nullptr) p->nodePool->destroy(p->nodePool);
    p->nodePool = nullptr;
    // Released last, since emptying and destroying the trees goes through the extension's
    // functions.
    releaseExtension(x != nullptr ? &x->base : nullptr);
    p->avl = nullptr;
}

int32_t makeList(QOVPool* pool, int32_t indexesAlways, ZqovVarList** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // Without a caller's pool the list gets its own, and DestroyList then frees everything by
    // destroying that pool.
    bool owns = pool == nullptr;
    if (owns) pool = makePool(L"WORKPOOL", QOV_POOL_ZEROALL);
    if (pool == nullptr) return -1;
    auto* l = static_cast<ZqovVarList*>(pool->alloc(pool, sizeof(ZqovVarList), QOV_ALLOC_ZERO));
    auto* p = l != nullptr
                  ? static_cast<qovVarListPrivate*>(pool->alloc(pool, sizeof(qovVarListPrivate), QOV_ALLOC_ZERO))
                  : nullptr;
    // Covers a failure of either allocation, as p stays null when l could not be had. An owned
    // pool takes l with it; in a caller's pool l has to be freed by itself.
    if (p == nullptr) {
        if (owns) pool->destroy(pool);
        else if (l != nullptr) pool->free(pool, l);
        return -1;
    }
    l->pool = pool;
    l->AddVar = AddVar;
    l->FindVar = FindVar;
    l->DropVar = DropVar;
    l->DestroyList = DestroyList;
    l->FinalizeTheList = FinalizeTheList;
    l->ownsPool = owns ? 1 : 0;
    l->priv = p;
    p->pool = pool;
    p->list = l;
    // A list with its own pool is indexed whatever indexesAlways says; the argument matters for a
    // list in a caller's pool.
    if (indexesAlways || owns) {
        bool ok = (p->nodePool = makePool(L"qovVarNodePool", QOV_POOL_SHARED)) != nullptr;
        if (ok) {
            p->nameBlock = static_cast<ZqovVarNode*>(
                p->nodePool->alloc(p->nodePool, sizeof(ZqovVarNode) * ZQOVV_NODES_PER_BLOCK, 0));
            p->numberBlock = static_cast<ZqovVarNode*>(
                p->nodePool->alloc(p->nodePool, sizeof(ZqovVarNode) * ZQOVV_NODES_PER_BLOCK, 0));
            ok = p->nameBlock != nullptr && p->numberBlock != nullptr;
        }
        if (ok) ok = (p->avl = reinterpret_cast<QoveavlExt*>(loadExtension(L"qoveavl"))) != nullptr;
        if (ok) {
            // One descriptor serves both trees. What sets their order apart is nameFirst in the
            // key, which fillKey and the lookups must set to suit the tree being searched.
            QoveavlKeyDesc d{};
            d.keyLength = sizeof(ZqovVarKey);
            d.keyOffset = offsetof(ZqovVarNode, key);
            d.keyType = QOVEAVL_KEY_CUSTOM;
            d.ops = zqovval_comparator(nullptr);
            p->nameTree = p->avl->create(p->avl, &d, 0, L"zqovv names");
            p->numberTree = p->avl->create(p->avl, &d, 0, L"zqovv numbers");
            ok = p->nameTree != nullptr && p->numberTree != nullptr;
        }
        if (!ok) {
            // The indexes go first, as p lies in the list's pool and is still needed to reach
            // them. The node pool and the extension are separate and would outlive the list's
            // pool.
            destroyIndexes(p);
            if (owns) pool->destroy(pool);
            else {
                pool->free(pool, p);
                pool->free(pool, l);
            }
            return -1;
        }
    }
    *out = l;
    return 0;
}

/* ============================================================ Blob reading */

/* The blob being read: local memory or a reader of its process, bounded by its total size. */
struct BlobSource {
    const char* base;     /* the blob's address (in its process) */
    int64_t size;         /* total size from the header */
    QovezxReader* reader; /* null: local */
};

bool readBlob(const BlobSource* b, int64_t at, uint32_t request, int64_t srcBytes, void* dst, int64_t dstBytes) {
    // The offset is checked before the subtraction, so size - at cannot be negative and no sum can
    // overflow. With size 100 and offset 60, a read of 50 bytes is refused because 40 remain.
    if (at < 0 || srcBytes < 0 || at > b->size || srcBytes > b->size - at) return false;
    // An empty read succeeds without touching dst, which may be null when a variable has neither
    // text nor raw bytes.
    if (srcBytes == 0) return true;
    if (b->reader == nullptr) {
        // A local read is a plain copy, so both sizes must agree. Differing sizes, as with another
        // character width, can be handled by a reader alone.
        if (srcBytes != dstBytes) return false;
        std::memcpy(dst, b->base + at, static_cast<size_t>(srcBytes));
        return true;
    }
    return b->reader->read(b->reader, request, b->base + at, srcBytes, dst, dstBytes) == QOV_OK;
}

// Copies bytes because raw data of any length may precede a record in a blob, so its integers need
// not be aligned.
int32_t i32At(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void putI32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

/* Opens a blob object over blob: its identity, and a reader when it names another process. */
ZqovBlobObject* newBlobObject() {
    // The object, its private part and the identity share one pool, so destroying the pool is the
    // whole memory clean-up. Blob, size and reader stay zero here and are filled in later.
    QOVPool* pool = makePool(L"BlobPool", QOV_POOL_SERIAL);
    if (pool == nullptr) return nullptr;
    auto* o = static_cast<ZqovBlobObject*>(pool->alloc(pool, sizeof(ZqovBlobObject), QOV_ALLOC_ZERO));
    auto* p = o != nullptr ? static_cast<ZqovBlobPrivate*>(pool->alloc(pool, sizeof(ZqovBlobPrivate), QOV_ALLOC_ZERO))
                           : nullptr;
    void* id = p != nullptr ? pool->alloc(pool, 24, QOV_ALLOC_ZERO) : nullptr;
    if (id == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    o->priv = p;
    o->DestroyBlob = DestroyBlob;
    o->MakeVarListFromBlob = MakeVarListFromBlob;
    p->pool = pool;
    p->local = id;
    p->ezx = reinterpret_cast<QovezxExt*>(loadExtension(L"qovezx"));
    if (p->ezx == nullptr || p->ezx->localIdentity(p->ezx, id) != QOV_OK) {
        // DestroyBlob copes with a missing extension or reader, since the zeroed private part
        // marks both as absent.
        DestroyBlob(&o);
        return nullptr;
    }
    return o;
}

// A blob begins with the 24-byte identity of the process that wrote it, so equality with the local
// identity means the blob can be read directly.
bool isLocal(const ZqovBlobObject* o) { return std::memcmp(o->blob, o->priv->local, 24) == 0; }

/* A reader for a foreign blob; only a process the exchange extension vouches for gets one. */
bool openReader(ZqovBlobObject* o) {
    ZqovBlobPrivate* p = o->priv;
    // A reader already held by the object is used again; it stays open until DestroyBlob or a
    // failed MakeVarListFromBlob closes it.
    if (p->reader != nullptr) return true;
    QOVHandle* h = Exported_QOVHandle;
    QOVJournal* j = h != nullptr ? h->defaultJournal : nullptr;
    return p->ezx->openReader(p->ezx, j, o->blob, p->local, &p->reader) == QOV_OK && p->reader != nullptr;
}

}  // namespace

extern "C" {

/* ============================================================ Lists */

int32_t zqovvarl(QOVPool* pool, ZqovVarList** out) { return makeList(pool, 0, out); }
int32_t zqovvarl_mm(QOVPool* pool, ZqovVarList** out) { return makeList(pool, 1, out); }

ZqovVar* AddVar(ZqovVarList* l, const ZqovVar* t) {
    if (l == nullptr || t == nullptr || !lengthsOk(t)) return nullptr;
    // Without indexes, an existing record of the same role and name is replaced, and the number
    // plays no part. In an indexed list the replacement is left to indexRecord, which matches on
    // the number as well.
    if ((l->flags & ZQOVV_DUPLICATES) == 0 && !hasIndexes(l)) {
        for (ZqovVar* v = l->first; v != nullptr; v = v->next)
            if (v->role == t->role && sameName(v, t)) {
                unlinkAndFree(l, v);
                break;
            }
    }
    return addRecord(l, t);
}

ZqovVar* FindVar(ZqovVarList* l, const ZqovVar* t, int32_t mode) {
    if (l == nullptr || t == nullptr || mode < 0 || mode > 4 || t->nameLen < 0) return nullptr;
    if (!hasIndexes(l)) {
        for (ZqovVar* v = l->first; v != nullptr; v = v->next) {
            // The mode selects the fields to match: 0 name; 1 role and name; 2 number, role and
            // name; 3 number and role; 4 number. The first match in list order is returned.
            const bool name = sameName(v, t), role = v->role == t->role, num = v->number == t->number;
            if ((mode == 0 && name) || (mode == 1 && role && name) || (mode == 2 && num && role && name) ||
                (mode == 3 && num && role) || (mode == 4 && num))
                return v;
        }
        return nullptr;
    }
    qovVarListPrivate* p = l->priv;
    ZqovVarKey k{};
    k.name = t->name;
    k.nameLen = t->nameLen;
    k.number = t->number;
    k.mode = mode;
    // Modes 0 and 1 search by name and the others by number. The flag must suit the tree chosen
    // below, because the comparison takes its leading field from the key.
    k.nameFirst = mode <= 1 ? 1 : 0;
    auto* n = static_cast<ZqovVarNode*>(p->avl->find(mode <= 1 ? p->nameTree : p->numberTree, &k));
    if (n == nullptr) return nullptr;
    // The node stands for a name and number pair, so the role is applied here by picking the slot.
    // A role outside the slot range finds nothing.
    if (mode == 2 || mode == 3) return roleIndexed(t->role) ? n->slot[t->role] : nullptr;
    return lowestSlot(n);
}

void DropVar(ZqovVarList* l, const ZqovVar* t) {
    if (l == nullptr || t == nullptr || t->nameLen < 0) return;
    if (!hasIndexes(l)) {
        for (ZqovVar* v = l->first; v != nullptr; v = v->next)
            if (v->role == t->role && sameName(v, t)) {
                unlinkAndFree(l, v);
                return;
            }
        return;
    }
    if (!roleIndexed(t->role)) return;
    qovVarListPrivate* p = l->priv;
    // With indexes, number, name and role must all match for a record to be dropped. nameFirst
    // stays 0 because the search runs in the number tree.
    ZqovVarKey k{};
    k.name = t->name;
    k.nameLen = t->nameLen;
    k.number = t->number;
    k.mode = 2;
    auto* num = static_cast<ZqovVarNode*>(p->avl->find(p->numberTree, &k));
    if (num == nullptr || num->slot[t->role] == nullptr) return;
    ZqovVarNode* nam = num->twin;
    ZqovVar* v = num->slot[t->role];
    // Both twins are cleared, as a lookup may reach the record through either tree.
    num->slot[t->role] = nullptr;
    nam->slot[t->role] = nullptr;
    ZqovVar* other = lowestSlot(num);
    if (other != nullptr) {
        // The keys may borrow the name of the record about to be freed, so they are moved to a
        // record that remains under the same name and number.
        num->key.name = nam->key.name = other->name;
    } else {
        // The removals compare keys, whose name may lie in v, so v is freed after them. The nodes
        // join the free list once they are out of both trees.
        p->avl->remove(p->numberTree, &num->key);
        p->avl->remove(p->nameTree, &nam->key);
        giveNode(p, num);
        giveNode(p, nam);
    }
    unlinkAndFree(l, v);
}

int32_t FinalizeTheList(ZqovVarList* l) {
    if (l == nullptr) return -1;
    // A finalised list is left as it is: arrays and counters are not rebuilt by a second call.
    if (l->finalized) return 0;
    int32_t r0k1 = 0, r0k0 = 0, r1k1 = 0, r1k0 = 0, other[12] = {};
    ZqovVar* single[6] = {};
    for (ZqovVar* v = l->first; v != nullptr; v = v->next) {
        switch (v->role) {
            case 0:
                // A variable of role 0 or 1 whose kind is neither 0 nor 1 is not counted. The
                // filling pass below must skip the same records, or it would write beyond the
                // arrays sized here.
                r0k1 += v->kind == 1;
                r0k0 += v->kind == 0;
                break;
            case 1:
                r1k1 += v->kind == 1;
                r1k0 += v->kind == 0;
                break;
            case 2:
            case 3:
            case 4:
            case 5:
                // Roles 2 to 5 allow one variable each. A second one fails the call before arrays
                // or counters are touched.
                if (single[v->role] != nullptr) return -1;
                single[v->role] = v;
                break;
            case 6:
            case 7:
            case 8:
            case 9:
            case 10:
            case 11: other[v->role] += 1; break;
            default: break;
        }
    }
    const int32_t r0 = r0k1 + r0k0, r1 = r1k1 + r1k0;
    QOVPool* pool = l->pool;
    auto freeArray = [pool](ZqovVar*** a) {
        if (*a != nullptr) pool->free(pool, *a);
        *a = nullptr;
    };
    // Arrays can be left over from an earlier call that ran out of memory before finalized was
    // set, so they are freed before new ones are made.
    freeArray(&l->arrays);
    ZqovVar*** own[6] = {&l->arrRole6, &l->arrRole10, &l->arrRole7, &l->arrRole9, &l->arrRole8, &l->arrRole11};
    const int32_t ownRole[6] = {6, 10, 7, 9, 8, 11};
    for (ZqovVar*** a : own) freeArray(a);
    // These eight pointed into the block just freed.
    l->arrRole0 = l->arrRole1 = l->arrRole0Kind0 = l->arrRole0Kind1 = nullptr;
    l->arrRole1Kind0 = l->arrRole1Kind1 = l->arrKind0 = l->arrKind1 = nullptr;

    // Each counted variable of roles 0 and 1 appears in three arrays, by role, by role with kind,
    // and by kind, hence 3 pointers of 8 bytes. The added 80 bytes keep the size above zero when
    // there is none.
    const uint64_t blockBytes = static_cast<uint64_t>(r0 + r1 + other[6]) * 24 + 80;
    auto** block = static_cast<ZqovVar**>(pool->alloc(pool, blockBytes, QOV_ALLOC_ZERO));
    if (block == nullptr) return -1;
    l->arrays = block;
    ZqovVar** at = block;
    auto lay = [&at](ZqovVar*** a, int32_t n) {
        *a = n > 0 ? at : nullptr;
        at += n;
    };
    // Example with role 0 of kinds 0 and 1, and one role 1 of kind 1: role 0 takes entries 0 and
    // 1, role 1 entry 2, the role-and-kind arrays entries 3, 4 and 5, kind 0 entry 6, and kind 1
    // entries 7 and 8. The empty array for role 1 kind 0 becomes null.
    lay(&l->arrRole0, r0);
    lay(&l->arrRole1, r1);
    lay(&l->arrRole0Kind0, r0k0);
    lay(&l->arrRole0Kind1, r0k1);
    lay(&l->arrRole1Kind0, r1k0);
    lay(&l->arrRole1Kind1, r1k1);
    lay(&l->arrKind0, r0k0 + r1k0);
    lay(&l->arrKind1, r0k1 + r1k1);
    for (int i = 0; i < 6; ++i) {
        int32_t n = other[ownRole[i]];
        if (n == 0) continue;
        *own[i] = static_cast<ZqovVar**>(pool->alloc(pool, static_cast<uint64_t>(n) * 8, QOV_ALLOC_ZERO));
        // What was allocated so far stays attached to the list, where the next call or DestroyList
        // frees it.
        if (*own[i] == nullptr) return -1;
    }
    // One write position per array: 0 to 7 for the arrays in the shared block, 10 to 15 for the
    // separately allocated ones.
    int32_t fill[32] = {};
    auto put = [&fill](ZqovVar** a, int slot, ZqovVar* v) { a[fill[slot]++] = v; };
    for (ZqovVar* v = l->first; v != nullptr; v = v->next) {
        if (v->role == 0 || v->role == 1) {
            // Same rule as in the counting pass, so the number of writes equals the counts used
            // for the sizes.
            if (v->kind != 0 && v->kind != 1) continue;
            const bool one = v->role == 1, k1 = v->kind == 1;
            put(one ? l->arrRole1 : l->arrRole0, one ? 1 : 0, v);
            if (!one) put(k1 ? l->arrRole0Kind1 : l->arrRole0Kind0, k1 ? 3 : 2, v);
            else put(k1 ? l->arrRole1Kind1 : l->arrRole1Kind0, k1 ? 5 : 4, v);
            put(k1 ? l->arrKind1 : l->arrKind0, k1 ? 7 : 6, v);
        } else {
            for (int i = 0; i < 6; ++i)
                if (v->role == ownRole[i]) put(*own[i], 10 + i, v);
        }
    }
    // Counters and single-role pointers are published after the last allocation has succeeded, so
    // a failed call does not change them.
    l->nRole0Kind1 = r0k1;
    l->nRole0Kind0 = r0k0;
    l->nRole1Kind1 = r1k1;
    l->nRole1Kind0 = r1k0;
    l->nRole0 = r0;
    l->nRole1 = r1;
    l->nKind1 = r0k1 + r1k1;
    l->nKind0 = r0k0 + r1k0;
    l->role2 = single[2];
    l->role3 = single[3];
    l->role4 = single[4];
    l->role5 = single[5];
    l->nRole2 = single[2] != nullptr;
    l->nRole3 = single[3] != nullptr;
    l->nRole4 = single[4] != nullptr;
    l->nRole5 = single[5] != nullptr;
    l->nRole6 = other[6];
    l->nRole7 = other[7];
    l->nRole8 = other[8];
    l->nRole9 = other[9];
    l->nRole10 = other[10];
    l->nRole11 = other[11];
    l->finalized = 1;
    return 0;
}

int32_t DestroyList(ZqovVarList** lp, int32_t freeRecords) {
    if (lp == nullptr || *lp == nullptr) return 0;
    ZqovVarList* l = *lp;
    QOVPool* pool = l->pool;
    qovVarListPrivate* p = l->priv;
    // Done in either case, because the node pool and the extension reference do not belong to the
    // list's pool.
    destroyIndexes(p);
    l->priv = nullptr;
    if (l->ownsPool) {
        pool->destroy(pool);
    } else {
        // Only the low byte of the argument counts, so 256 behaves like 0. With 0 the records stay
        // allocated in the caller's pool, and the caller answers for them.
        if (freeRecords & 0xff) {
            for (ZqovVar* v = l->first; v != nullptr;) {
                // Read before the free, since the link lies in the record itself.
                ZqovVar* next = v->next;
                pool->free(pool, v);
                v = next;
            }
        }
        ZqovVar** arrays[7] = {l->arrays,   l->arrRole6, l->arrRole10, l->arrRole7,
                               l->arrRole9, l->arrRole8, l->arrRole11};
        for (ZqovVar** a : arrays)
            if (a != nullptr) pool->free(pool, a);
        if (p != nullptr) pool->free(pool, p);
        pool->free(pool, l);
    }
    *lp = nullptr;
    return 0;
}

/* ============================================================ Blobs */

void* zqovvCreateBlobFromVarList(ZqovVarList* list, int64_t* size, QOVPool* pool) {
    if (size != nullptr) *size = 0;
    if (list == nullptr || pool == nullptr) return nullptr;
    // A temporary object, wanted here for the local identity that opens the blob.
    ZqovBlobObject* o = newBlobObject();
    if (o == nullptr) return nullptr;
    const int64_t w = sizeof(QOVChar);
    int64_t total = ZQOVV_BLOB_HEADER;
    bool ok = true;
    // Sizes the blob before allocating it. One variable with a 3-character name and 8 raw bytes
    // gives 44 + 80 + 12 + 8 = 144 bytes with 4-byte characters. The limit is tested after each
    // variable, so total is refused long before it could overflow.
    for (const ZqovVar* v = list->first; v != nullptr && ok; v = v->next) {
        if (!lengthsOk(v)) ok = false;
        else total += ZQOVV_BLOB_VAR + w * (v->nameLen + v->labelLen + v->formatLen) + v->rawLen;
        if (total > ZQOVV_BLOB_MAX) ok = false;
    }
    auto* b = ok ? static_cast<unsigned char*>(pool->alloc(pool, static_cast<uint64_t>(total), 0)) : nullptr;
    if (b != nullptr) {
        // Header layout: identity at 0, total size at 24, variable count at 32, character width at
        // 36, list flags at 40. The width lets a reader built with another character size convert
        // the texts.
        std::memcpy(b, o->priv->local, 24);
        std::memcpy(b + 24, &total, 8);
        putI32(b + 32, list->nVars);
        putI32(b + 36, static_cast<int32_t>(w));
        putI32(b + 40, list->flags);
        unsigned char* at = b + ZQOVV_BLOB_HEADER;
        for (const ZqovVar* v = list->first; v != nullptr; v = v->next) {
            // The order of these 20 integers is the format MakeVarListFromBlob reads by fixed
            // offsets: nameLen is entry 6, so it is read at byte 24. A change here must be made
            // there too.
            const int32_t rec[20] = {v->host0,
                                     v->kind,
                                     v->role,
                                     v->host12,
                                     v->host16,
                                     v->number,
                                     static_cast<int32_t>(v->nameLen),
                                     static_cast<int32_t>(v->labelLen),
                                     v->host56,
                                     static_cast<int32_t>(v->host64),
                                     static_cast<int32_t>(v->host72),
                                     v->host80,
                                     v->host84,
                                     v->rawLen,
                                     v->host92,
                                     v->ordinal,
                                     v->host224,
                                     static_cast<int32_t>(v->formatLen),
                                     v->host248,
                                     0};
            std::memcpy(at, rec, sizeof rec);
            at += ZQOVV_BLOB_VAR;
            const QOVChar* texts[3] = {v->name, v->label, v->format};
            const int64_t lens[3] = {v->nameLen, v->labelLen, v->formatLen};
            for (int i = 0; i < 3; ++i) {
                // An empty text may have a null pointer, which must not reach memcpy.
                if (lens[i] > 0) std::memcpy(at, texts[i], static_cast<size_t>(lens[i] * w));
                at += lens[i] * w;
            }
            if (v->rawLen > 0) std::memcpy(at, v->raw, static_cast<size_t>(v->rawLen));
            at += v->rawLen;
        }
        if (size != nullptr) *size = total;
    }
    // The blob lies in the caller's pool, so it outlives the temporary object.
    DestroyBlob(&o);
    return b;
}

ZqovBlobObject* zqovvCreateBlobObject(ZqovVarList* list, const void* blob) {
    if ((list == nullptr) == (blob == nullptr)) return nullptr;
    ZqovBlobObject* o = newBlobObject();
    if (o == nullptr) return nullptr;
    if (list != nullptr) {
        int64_t size = 0;
        // The blob is placed in the object's own pool and is freed with it by DestroyBlob.
        o->blob = zqovvCreateBlobFromVarList(list, &size, o->priv->pool);
        o->size = size;
        // DestroyBlob sets o to null, so the return below reports the failure. The size check at
        // the end of this function relies on the same effect.
        if (o->blob == nullptr) DestroyBlob(&o);
        return o;
    }
    // The caller's blob is referenced, not copied, and must stay valid while the object is used.
    o->blob = blob;
    if (isLocal(o)) {
        std::memcpy(&o->size, static_cast<const char*>(blob) + 24, 8);
    } else {
        // The total size is not known yet, so the bound is 32 bytes: the identity of 24 and the
        // size field of 8 that is about to be read.
        BlobSource src{static_cast<const char*>(blob), 32, nullptr};
        if (!openReader(o)) {
            DestroyBlob(&o);
            return nullptr;
        }
        src.reader = o->priv->reader;
        if (!readBlob(&src, 24, QOVEZX_REQ_INT64, 8, &o->size, 8)) {
            DestroyBlob(&o);
            return nullptr;
        }
    }
    if (o->size < ZQOVV_BLOB_HEADER || o->size > ZQOVV_BLOB_MAX) DestroyBlob(&o);
    return o;
}

ZqovVarList* MakeVarListFromBlob(ZqovBlobObject* o) {
    // The size is checked again because the object's fields are open to its holder.
    if (o == nullptr || o->blob == nullptr || o->size < ZQOVV_BLOB_HEADER || o->size > ZQOVV_BLOB_MAX) return nullptr;
    ZqovVarList* l = nullptr;
    if (zqovvarl_mm(nullptr, &l) != 0) return nullptr;
    ZqovBlobPrivate* p = o->priv;
    const bool local = isLocal(o);
    bool openedHere = false;
    if (!local && p->reader == nullptr) {
        if (!openReader(o)) {
            DestroyList(&l, 0);
            return nullptr;
        }
        // Remembers that this call opened the reader, so that a failure closes it. After success
        // it stays with the object for later use.
        openedHere = true;
    }
    BlobSource src{static_cast<const char*>(o->blob), o->size, local ? nullptr : p->reader};
    QOVPool* buffers = makePool(L"BlobPool", QOV_POOL_SERIAL);
    unsigned char* buf = nullptr;
    int64_t bufCap = 0;
    bool ok = buffers != nullptr;
    unsigned char head[12];
    int32_t count = 0, width = 0, flags = 0;
    // Count, character width and flags, three adjacent integers read at once.
    if (ok) ok = readBlob(&src, 32, QOVEZX_REQ_INT32, 12, head, 12);
    if (ok) {
        // The count is not trusted: a blob of 204 bytes leaves room for (204 - 44) / 80 = 2
        // variables, and a higher count is refused before the loop.
        count = i32At(head);
        width = i32At(head + 4);
        flags = i32At(head + 8);
        /* Every variable takes at least its 80-byte record. */
        ok = count >= 0 && (width == 2 || width == 4) &&
             (local ? width == static_cast<int32_t>(sizeof(QOVChar)) : true) &&
             count <= (o->size - ZQOVV_BLOB_HEADER) / ZQOVV_BLOB_VAR;
    }
    // Duplicates are allowed while loading, so no record replaces an earlier one and the list gets
    // as many variables as the blob. The blob's own flags are put back before finalising.
    if (ok) l->flags = flags | ZQOVV_DUPLICATES;
    int64_t at = ZQOVV_BLOB_HEADER;
    const int64_t w = sizeof(QOVChar);
    for (int32_t i = 0; ok && i < count; ++i) {
        unsigned char rec[80];
        if (!readBlob(&src, at, QOVEZX_REQ_INT32, 80, rec, 80)) {
            ok = false;
            break;
        }
        at += 80;
        const int32_t nameLen = i32At(rec + 24), labelLen = i32At(rec + 28), rawLen = i32At(rec + 52),
                      formatLen = i32At(rec + 68);
        if (nameLen < 0 || labelLen < 0 || formatLen < 0 || rawLen < 0) {
            ok = false;
            break;
        }
        // Widened before adding, as three 32-bit lengths can exceed the 32-bit range.
        const int64_t chars = int64_t{nameLen} + labelLen + formatLen;
        const int64_t srcBytes = chars * width + rawLen;
        if (srcBytes > o->size - at) { /* lengths beyond the blob: refuse before reading */
            ok = false;
            break;
        }
        // The bytes needed here can differ from those in the blob: 10 characters of width 2 and 6
        // raw bytes occupy 26 bytes there, but 46 here with 4-byte characters.
        const int64_t need = chars * w + rawLen;
        // One buffer serves the whole loop and is replaced when a variable needs more. Its old
        // content is not kept, since addRecord has already copied it.
        if (need > bufCap) {
            if (buf != nullptr) buffers->free(buffers, buf);
            buf = static_cast<unsigned char*>(buffers->alloc(buffers, static_cast<uint64_t>(need), 0));
            bufCap = buf != nullptr ? need : 0;
            if (buf == nullptr) {
                ok = false;
                break;
            }
        }
        const int32_t lens[3] = {nameLen, labelLen, formatLen};
        int64_t out = 0;
        for (int k = 0; ok && k < 3; ++k) {
            ok = readBlob(&src, at, QOVEZX_REQ_CHARS, int64_t{lens[k]} * width, buf + out, int64_t{lens[k]} * w);
            // The two positions advance separately, by the blob's character width and by the local
            // one.
            at += int64_t{lens[k]} * width;
            out += int64_t{lens[k]} * w;
        }
        if (ok) ok = readBlob(&src, at, QOVEZX_REQ_RAW, rawLen, buf + out, rawLen);
        at += rawLen;
        if (!ok) break;
        ZqovVar t{};
        t.host0 = i32At(rec);
        t.kind = i32At(rec + 4);
        t.role = i32At(rec + 8);
        t.host12 = i32At(rec + 12);
        t.host16 = i32At(rec + 16);
        t.number = i32At(rec + 20);
        t.host56 = i32At(rec + 32);
        // The blob holds 32 bits and the assignment extends the sign, so 3000000000 comes back as
        // -1294967296. The same goes for host72.
        t.host64 = i32At(rec + 36);
        t.host72 = i32At(rec + 40);
        t.host80 = i32At(rec + 44);
        t.host84 = i32At(rec + 48);
        t.host92 = i32At(rec + 56);
        t.ordinal = i32At(rec + 60);
        t.host224 = i32At(rec + 64);
        t.host248 = i32At(rec + 72);
        auto* chars0 = reinterpret_cast<const QOVChar*>(buf);
        // The template merely points into the buffer, laid out as name, label, format, raw.
        // addRecord makes its own copy, so the buffer is free for the next variable.
        t.name = chars0;
        t.nameLen = nameLen;
        t.label = chars0 + nameLen;
        t.labelLen = labelLen;
        t.format = chars0 + nameLen + labelLen;
        t.formatLen = formatLen;
        t.raw = buf + chars * w;
        t.rawLen = rawLen;
        if (addRecord(l, &t) == nullptr) ok = false;
    }
    if (ok) {
        // Restored before finalising so that the finished list treats later additions as the
        // original did. An empty blob passes through here too and gives a finalised list without
        // variables.
        l->flags = flags;
        ok = FinalizeTheList(l) == 0;
    }
    if (buffers != nullptr) buffers->destroy(buffers);
    if (!ok) {
        // The list owns its pool, so its records go with it although freeRecords is 0.
        DestroyList(&l, 0);
        if (openedHere && p->reader != nullptr) {
            p->reader->close(p->reader);
            p->reader = nullptr;
        }
        return nullptr;
    }
    return l;
}

ZqovVarList* zqovvCreateVarListFromBlob(const void* blob) {
    if (blob == nullptr) return nullptr;
    ZqovBlobObject* o = zqovvCreateBlobObject(nullptr, blob);
    if (o == nullptr) return nullptr;
    ZqovVarList* l = MakeVarListFromBlob(o);
    // The list holds copies of everything it needs, so the object and its reader can go at once,
    // also when building the list failed.
    DestroyBlob(&o);
    return l;
}

int32_t DestroyBlob(ZqovBlobObject** op) {
    if (op == nullptr || *op == nullptr) return 0;
    ZqovBlobPrivate* p = (*op)->priv;
    if (p != nullptr) {
        // The reader is closed while its extension is still held, and the pool goes last because
        // both the private part and the object lie in it. Neither may be touched afterwards; a
        // null object is accepted.
        if (p->reader != nullptr) p->reader->close(p->reader);
        p->reader = nullptr;
        releaseExtension(p->ezx != nullptr ? &p->ezx->base : nullptr);
        p->ezx = nullptr;
        p->pool->destroy(p->pool);
    }
    *op = nullptr;
    return 0;
}

}  // extern "C"
