/*
** The block allocator of the environment's hash tables: memory handed out
** in 8-byte steps from large blocks, reset for reuse or freed all at once.
** Callers: shash (entries), keyed map lists.
*/
#include <cstring>

#include "qovext.h"
#include "shash.h"

namespace {

// Hands out memory by moving a position through the current block, and goes on to the next block
// of a list when the rest is too small. Initialization makes the list and its first block;
// requests then add blocks one after another, so a null slot means that no block exists there or
// beyond. Reset goes back to the first block but keeps the others, which later requests fill
// again.
void* blockAlloc(mblock* m) {
    return m->pool->alloc(m->pool, static_cast<uint64_t>(m->blockSize), m->zeroFill ? QOV_ALLOC_ZERO : 0);
}

}  // namespace

extern "C" {

/*
** An allocator from cfg: its pool (or an own "CMPMBLOCK", stored back in
** cfg), block size rounded up to 8 and kept within 1000..100000, the
** first block ready. Null on any failed allocation.
*/
mblock* mblock_init(mblock_config* cfg) {
    if (cfg == nullptr) return nullptr;
    bool own = false;
    if (cfg->pool == nullptr) {
        if (Exported_QOVHandle == nullptr) return nullptr;
        static const QOVChar kName[] = {'C', 'M', 'P', 'M', 'B', 'L', 'O', 'C', 'K', 0};
        QOVPoolParams params{};
        params.flags = 0x80000000u;
        cfg->pool = Exported_QOVHandle->qovPoolCreate(Exported_QOVHandle, &params, kName, nullptr);
        if (cfg->pool == nullptr) return nullptr;
        own = true;
    }
    QOVPool* pool = cfg->pool;
    mblock* m = static_cast<mblock*>(pool->alloc(pool, sizeof(mblock), 0));
    if (m == nullptr) return nullptr;
    std::memset(m, 0, sizeof *m);
    m->pool = pool;
    m->ownsPool = own ? 1 : 0;
    int64_t size = cfg->blockSize < 0 ? 0 : (cfg->blockSize + 7) / 8 * 8;
    // Both limits are multiples of 8, so the block size is one too, and a size that fits a block
    // still fits after mblock_get rounds it up.
    m->blockSize = size < 1000 ? 1000 : (size > 100000 ? 100000 : size);
    m->listCap = 100;
    m->zeroFill = cfg->zeroFill;
    m->blocks = static_cast<void**>(pool->alloc(pool, sizeof(void*) * 100, QOV_ALLOC_ZERO));
    if (m->blocks == nullptr) return nullptr;
    m->blocks[0] = blockAlloc(m);
    if (m->blocks[0] == nullptr) return nullptr;
    m->current = 0;
    m->next = static_cast<uint8_t*>(m->blocks[0]);
    m->left = m->blockSize;
    return m;
}

void* mblock_get(mblock* m, int64_t size) {
    if (m == nullptr || size < 0 || size > m->blockSize) return nullptr;
    // A size of 13 takes 16 bytes; a size of 0 takes none, so the next call can return the same
    // address.
    int64_t need = (size + 7) / 8 * 8;
    if (need > m->left) {
        if (m->current == m->listCap - 1) {
            int32_t cap = 2 * m->listCap;
            void** list = static_cast<void**>(m->pool->alloc(m->pool, sizeof(void*) * static_cast<uint64_t>(cap), QOV_ALLOC_ZERO));
            if (list == nullptr) return nullptr;
            // The zero-filled upper half of the new list reads as blocks not allocated yet.
            std::memcpy(list, m->blocks, sizeof(void*) * static_cast<size_t>(m->listCap));
            m->pool->free(m->pool, m->blocks);
            m->blocks = list;
            m->listCap = cap;
        }
        int32_t k = m->current + 1;
        // After a reset the slot may still hold a block from before, which is used again as it is.
        if (m->blocks[k] == nullptr) {
            m->blocks[k] = blockAlloc(m);
            if (m->blocks[k] == nullptr) return nullptr;
        }
        // The position moves only once the block exists, so a failed allocation leaves the current
        // block in use.
        m->current = k;
        m->next = static_cast<uint8_t*>(m->blocks[k]);
        m->left = m->blockSize;
    }
    void* p = m->next;
    m->next += need;
    m->left -= need;
    return p;
}

void mblock_reset(mblock* m) {
    if (m == nullptr || m->blocks == nullptr) return;
    if (m->zeroFill)
        for (int32_t k = 0; k < m->listCap && m->blocks[k] != nullptr; ++k)
            std::memset(m->blocks[k], 0, static_cast<size_t>(m->blockSize));
    m->current = 0;
    m->next = static_cast<uint8_t*>(m->blocks[0]);
    m->left = m->blockSize;
}

void mblock_destroy(mblock* m) {
    if (m == nullptr || m->pool == nullptr) return;
    QOVPool* pool = m->pool;
    if (m->ownsPool) {
        // The record, the list and the blocks all lie in this pool, so m is gone after this call.
        pool->destroy(pool);
        return;
    }
    if (m->blocks != nullptr) {
        for (int32_t k = 0; k < m->listCap; ++k) pool->free(pool, m->blocks[k]);
        pool->free(pool, m->blocks);
    }
    pool->free(pool, m);
}

}  // extern "C"
