/*
** Kernel pools: named memory pools handed out by the handle's qovPoolCreate,
** the kernel's own pool, and the failure injection hook of the tests.
** Every block carries a header linked into its pool, so that freeing one
** block is O(1) and destroying or clearing a pool frees every block at once.
*/
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <new>

#include "kernel_impl.h"

namespace {

constexpr uint32_t kPoolTag = 0x6c6f6f70u; /* bytes "pool" */

/*
** Header in front of every block. 32 bytes, so that the block behind it
** keeps the 16-byte alignment of the system allocator.
*/
struct BlockHeader {
    BlockHeader* prev;   /* previous block of the pool, null for the first */
    BlockHeader* next;   /* next block of the pool, null for the last */
    uint64_t     size;   /* bytes asked for by the caller */
    uint64_t     spare;  /* keeps the header at 32 bytes */
};
static_assert(sizeof(BlockHeader) == 32);
static_assert(alignof(std::max_align_t) >= 16, "blocks must be 16-byte aligned");

inline void* blockOf(BlockHeader* b) { return reinterpret_cast<char*>(b) + sizeof(BlockHeader); }
inline BlockHeader* headerOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - sizeof(BlockHeader));
}

/* ------------------------------------------------------ Set of live blocks */

/*
** Open-addressing set of the live block addresses of one pool. A block
** handed to free or realloc is looked up here before its header is read,
** so a pointer that did not come from this pool is refused without ever
** touching the memory in front of it. Linear probing with backward-shift
** deletion; 0 marks an empty slot.
*/
struct BlockSet {
    uintptr_t* slots = nullptr;  /* capacity entries, 0 = empty */
    uint64_t   mask = 0;         /* capacity - 1 (capacity is a power of two) */
    uint64_t   count = 0;        /* live entries */
};

inline uint64_t homeSlot(const BlockSet& s, uintptr_t p) {
    return ((static_cast<uint64_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & s.mask;
}

/* Index of p in the set, or -1. */
int64_t setFind(const BlockSet& s, uintptr_t p) {
    if (s.slots == nullptr) return -1;
    for (uint64_t i = homeSlot(s, p);; i = (i + 1) & s.mask) {
        if (s.slots[i] == p) return static_cast<int64_t>(i);
        if (s.slots[i] == 0) return -1;
    }
}

void setPlace(BlockSet& s, uintptr_t p) {
    uint64_t i = homeSlot(s, p);
    while (s.slots[i] != 0) i = (i + 1) & s.mask;
    s.slots[i] = p;
    s.count++;
}

/* Insert p (not yet present). False when the set could not grow. */
bool setInsert(BlockSet& s, uintptr_t p) {
    if (s.slots == nullptr || (s.count + 1) * 4 > (s.mask + 1) * 3) {
        uint64_t cap = s.slots == nullptr ? 64 : (s.mask + 1) * 2;
        auto* fresh = static_cast<uintptr_t*>(std::calloc(cap, sizeof(uintptr_t)));
        if (fresh == nullptr) return false;
        BlockSet grown{fresh, cap - 1, 0};
        for (uint64_t i = 0; s.slots != nullptr && i <= s.mask; ++i)
            if (s.slots[i] != 0) setPlace(grown, s.slots[i]);
        std::free(s.slots);
        s = grown;
    }
    setPlace(s, p);
    return true;
}

/* Remove the entry at index i, shifting later entries of its run back. */
void setEraseAt(BlockSet& s, uint64_t i) {
    s.slots[i] = 0;
    s.count--;
    for (uint64_t j = (i + 1) & s.mask; s.slots[j] != 0; j = (j + 1) & s.mask) {
        uint64_t home = homeSlot(s, s.slots[j]);
        /* the entry at j may move to the hole at i when its home is not in (i, j] */
        bool between = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            s.slots[i] = s.slots[j];
            s.slots[j] = 0;
            i = j;
        }
    }
}

void setClear(BlockSet& s) {
    std::free(s.slots);
    s = BlockSet{};
}

/* ------------------------------------------------------------ Pool state */

struct PoolImpl {
    QOVPool      rec;            /* first: callers see this record */
    QovhPools*   owner;          /* the kernel's pool registry */
    PoolImpl*    prevPool;       /* registry list links */
    PoolImpl*    nextPool;
    std::mutex   mu;             /* guards everything below */
    BlockHeader* head;           /* list of live blocks */
    BlockSet     live;           /* addresses of live blocks */
    uint64_t     bytes;          /* sum of the live blocks' sizes */
    std::atomic<int64_t> failAfter; /* n > 0: the n-th allocation from now fails */
    QOVChar*     name;           /* NUL-terminated copy of the name */
};

}  // namespace

/* The kernel's registry of live pools, destroyed at uninstall. */
struct QovhPools {
    std::mutex mu;               /* guards the list and the armed failure */
    PoolImpl*  first = nullptr;  /* live pools, newest first */
    std::wstring armedName;      /* the next pool of this name gets armedAfter */
    int64_t    armedAfter = 0;   /* 0: nothing armed */
};

namespace {

inline PoolImpl* implOf(QOVPool* pool) {
    if (pool == nullptr || pool->tag != kPoolTag) return nullptr;
    return static_cast<PoolImpl*>(pool->host);
}

/* One allocation is made; true when the injected failure falls on it. */
inline bool injectedFailure(PoolImpl* p) {
    int64_t n = p->failAfter.load(std::memory_order_relaxed);
    while (n > 0) {
        if (p->failAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

inline bool zeroWanted(PoolImpl* p, uint32_t flags) {
    return (flags & QOV_ALLOC_ZERO) != 0 || (p->rec.flags & QOV_POOL_ZEROALL) != 0;
}

/* Under p->mu: frees every block and empties the set. */
void freeAllBlocks(PoolImpl* p) {
    BlockHeader* b = p->head;
    while (b != nullptr) {
        BlockHeader* next = b->next;
        std::free(b);
        b = next;
    }
    p->head = nullptr;
    p->bytes = 0;
    setClear(p->live);
}

/* ------------------------------------------------------- Pool operations */

/*
** Allocate size bytes, 16-byte aligned; zero-filled when flags hold
** QOV_ALLOC_ZERO or the pool was created with QOV_POOL_ZEROALL. Size 0
** gives a valid block of its own. Null when there is no memory.
*/
void* poolAlloc(QOVPool* pool, uint64_t size, uint32_t flags) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr || size > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    if (injectedFailure(p)) return nullptr;
    /* a zero-filled block from calloc: a large one comes as fresh pages, already zero, touched as they are used */
    auto* b = static_cast<BlockHeader*>(zeroWanted(p, flags) ? std::calloc(1, sizeof(BlockHeader) + size)
                                                             : std::malloc(sizeof(BlockHeader) + size));
    if (b == nullptr) return nullptr;
    b->size = size;
    b->spare = 0;
    b->prev = nullptr;
    std::lock_guard<std::mutex> g(p->mu);
    if (!setInsert(p->live, reinterpret_cast<uintptr_t>(blockOf(b)))) {
        std::free(b);
        return nullptr;
    }
    b->next = p->head;
    if (p->head != nullptr) p->head->prev = b;
    p->head = b;
    p->bytes += size;
    return blockOf(b);
}

/*
** Free one block. A null block is accepted; a block that is not a live
** block of this pool gives QOV_S_BADARG and is left alone.
*/
QovStatus poolFree(QOVPool* pool, void* block) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr) return QOV_S_BADARG;
    if (block == nullptr) return QOV_OK;
    BlockHeader* b = nullptr;
    {
        std::lock_guard<std::mutex> g(p->mu);
        int64_t at = setFind(p->live, reinterpret_cast<uintptr_t>(block));
        if (at < 0) return QOV_S_BADARG;
        setEraseAt(p->live, static_cast<uint64_t>(at));
        b = headerOf(block);
        if (b->prev != nullptr) b->prev->next = b->next; else p->head = b->next;
        if (b->next != nullptr) b->next->prev = b->prev;
        p->bytes -= b->size;
    }
    std::free(b);
    return QOV_OK;
}

/*
** Resize a block, keeping its content up to the smaller size; the new part
** is zero-filled as for alloc. A null block is an alloc. On failure (no
** memory, or a block not of this pool) null is returned and the block stays
** as it was.
*/
void* poolRealloc(QOVPool* pool, void* block, uint64_t size, uint32_t flags) {
    if (block == nullptr) return poolAlloc(pool, size, flags);
    PoolImpl* p = implOf(pool);
    if (p == nullptr || size > UINT64_MAX - sizeof(BlockHeader)) return nullptr;
    std::lock_guard<std::mutex> g(p->mu);
    int64_t at = setFind(p->live, reinterpret_cast<uintptr_t>(block));
    if (at < 0 || injectedFailure(p)) return nullptr;
    BlockHeader* old = headerOf(block);
    uint64_t oldSize = old->size;
    auto* b = static_cast<BlockHeader*>(std::realloc(old, sizeof(BlockHeader) + size));
    if (b == nullptr) return nullptr; /* the old block is intact and still registered */
    /* the entry is replaced in place: erasing one and placing one never needs growth */
    setEraseAt(p->live, static_cast<uint64_t>(at));
    setPlace(p->live, reinterpret_cast<uintptr_t>(blockOf(b)));
    if (b->prev != nullptr) b->prev->next = b; else p->head = b;
    if (b->next != nullptr) b->next->prev = b;
    b->size = size;
    p->bytes = p->bytes - oldSize + size;
    if (size > oldSize && zeroWanted(p, flags))
        std::memset(static_cast<char*>(blockOf(b)) + oldSize, 0, size - oldSize);
    return blockOf(b);
}

/* Bytes currently allocated (sum of the live blocks' sizes). */
uint64_t poolSize(QOVPool* pool) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr) return 0;
    std::lock_guard<std::mutex> g(p->mu);
    return p->bytes;
}

const QOVChar* poolName(QOVPool* pool) {
    PoolImpl* p = implOf(pool);
    return p == nullptr ? L"" : p->name;
}

/* Free every block; the pool stays usable. */
QovStatus poolClear(QOVPool* pool) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(p->mu);
    freeAllBlocks(p);
    return QOV_OK;
}

/* Under reg->mu: unlink p from the kernel's registry. */
void unregister(QovhPools* reg, PoolImpl* p) {
    if (p->prevPool != nullptr) p->prevPool->nextPool = p->nextPool; else reg->first = p->nextPool;
    if (p->nextPool != nullptr) p->nextPool->prevPool = p->prevPool;
}

/* Free every block and the pool itself (caller holds no lock of the pool). */
void destroyPool(PoolImpl* p) {
    {
        std::lock_guard<std::mutex> g(p->mu);
        freeAllBlocks(p);
    }
    p->rec.tag = 0;
    delete[] p->name;
    delete p;
}

QovStatus poolDestroy(QOVPool* pool) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr) return QOV_S_BADARG;
    {
        std::lock_guard<std::mutex> g(p->owner->mu);
        unregister(p->owner, p);
    }
    destroyPool(p);
    return QOV_OK;
}

/*
** Create a pool (handle member qovPoolCreate). params may be null (all
** zero); a null name gives the empty name; the journal is kept in the
** record for the pool's owner. Null when the pool cannot be made.
*/
QOVPool* poolCreate(QOVHandle* h, const QOVPoolParams* params, const QOVChar* name,
                    QOVJournal* journal) {
    if (h == nullptr) return nullptr;
    QovhPools* reg = qovhK(h)->pools;
    if (reg == nullptr) return nullptr;
    if (name == nullptr) name = L"";
    size_t len = std::wcslen(name);
    auto* copy = new (std::nothrow) QOVChar[len + 1];
    if (copy == nullptr) return nullptr;
    std::wmemcpy(copy, name, len + 1);
    auto* p = new (std::nothrow) PoolImpl{};
    if (p == nullptr) {
        delete[] copy;
        return nullptr;
    }
    p->rec.tag = kPoolTag;
    p->rec.flags = params != nullptr ? params->flags : 0;
    p->rec.host = p;
    p->rec.destroy = poolDestroy;
    p->rec.alloc = poolAlloc;
    p->rec.free = poolFree;
    p->rec.realloc = poolRealloc;
    p->rec.size = poolSize;
    p->rec.name = poolName;
    p->rec.clear = poolClear;
    p->rec.journal = journal;
    p->owner = reg;
    p->name = copy;
    std::lock_guard<std::mutex> g(reg->mu);
    if (reg->armedAfter > 0 && reg->armedName == copy) {
        p->failAfter.store(reg->armedAfter, std::memory_order_relaxed);
        reg->armedAfter = 0;
    }
    p->nextPool = reg->first;
    if (reg->first != nullptr) reg->first->prevPool = p;
    reg->first = p;
    return &p->rec;
}

}  // namespace

/* ------------------------------------------------------ Module interface */

/* Install qovPoolCreate and create the kernel's own pool. */
QovStatus qovh_pools_install(QovhKernel* k) {
    k->pools = new (std::nothrow) QovhPools{};
    if (k->pools == nullptr) return QOV_S_NOMEM;
    k->h.qovPoolCreate = poolCreate;
    QOVPoolParams params{};
    k->ownPool = poolCreate(&k->h, &params, L"KernelPool", nullptr);
    if (k->ownPool == nullptr) {
        delete k->pools;
        k->pools = nullptr;
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/* Destroy every pool still alive, the kernel's own among them. */
void qovh_pools_uninstall(QovhKernel* k) {
    if (k->pools == nullptr) return;
    PoolImpl* p = k->pools->first;
    while (p != nullptr) {
        PoolImpl* next = p->nextPool;
        destroyPool(p);
        p = next;
    }
    delete k->pools;
    k->pools = nullptr;
    k->ownPool = nullptr;
    k->h.qovPoolCreate = nullptr;
}

/* The n-th allocation (alloc or realloc) from now on fails; 0 switches it off. */
extern "C" void qovh_pool_fail_after(QOVPool* pool, int64_t n) {
    PoolImpl* p = implOf(pool);
    if (p == nullptr) return;
    p->failAfter.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

/* The next pool created with this name fails its n-th allocation; n 0 disarms. */
extern "C" void qovh_pool_fail_named(QOVHandle* h, const QOVChar* name, int64_t n) {
    if (h == nullptr || name == nullptr) return;
    QovhPools* reg = qovhK(h)->pools;
    if (reg == nullptr) return;
    std::lock_guard<std::mutex> g(reg->mu);
    reg->armedName = name;
    reg->armedAfter = n > 0 ? n : 0;
}

/* Number of live pools of the kernel, its own pool included. */
extern "C" int64_t qovh_pool_count(QOVHandle* h) {
    if (h == nullptr || qovhK(h)->pools == nullptr) return 0;
    QovhPools* reg = qovhK(h)->pools;
    std::lock_guard<std::mutex> g(reg->mu);
    int64_t n = 0;
    for (PoolImpl* p = reg->first; p != nullptr; p = p->nextPool) ++n;
    return n;
}
