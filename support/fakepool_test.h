/*
** Test fixture of the support tests: a host pool record backed by malloc
** that counts its live blocks, fills plain blocks with 0xA5 (so a missing
** zero-fill shows) and can be told to fail its n-th allocation.
*/
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>

#include "qov/kernel.h"

namespace qovtest {

struct FakePool {
    QOVPool pool;                 /* first: the code under test sees this */
    std::set<void*> blocks;       /* live blocks */
    int64_t allocs = 0;           /* successful allocations */
    int64_t failAt = 0;           /* 1: the next allocation fails; 0: never */
    int32_t destroyed = 0;        /* destroy calls */
    uint32_t lastFlags = 0;       /* flags of the last allocation */
    int32_t badFrees = 0;         /* frees of blocks not live in this pool */

    FakePool() : pool{} {
        pool.tag = 0x6c6f6f70u;
        pool.host = this;
        pool.destroy = [](QOVPool* p) -> QovStatus {
            FakePool* f = self(p);
            for (void* b : f->blocks) std::free(b);
            f->blocks.clear();
            f->destroyed++;
            return QOV_OK;
        };
        pool.alloc = [](QOVPool* p, uint64_t size, uint32_t flags) -> void* {
            FakePool* f = self(p);
            f->lastFlags = flags;
            if (f->failAt > 0 && --f->failAt == 0) return nullptr;
            void* b = std::malloc(size == 0 ? 1 : size);
            if (b == nullptr) return nullptr;
            std::memset(b, (flags & QOV_ALLOC_ZERO) ? 0 : 0xA5, size == 0 ? 1 : size);
            f->blocks.insert(b);
            f->allocs++;
            return b;
        };
        pool.free = [](QOVPool* p, void* b) -> QovStatus {
            if (b == nullptr) return QOV_OK;
            FakePool* f = self(p);
            if (f->blocks.erase(b) == 0) {  /* not ours, or freed twice */
                f->badFrees++;
                return QOV_S_BADARG;
            }
            std::free(b);
            return QOV_OK;
        };
    }
    ~FakePool() {
        for (void* b : blocks) std::free(b);
    }
    FakePool(const FakePool&) = delete;
    FakePool& operator=(const FakePool&) = delete;

    static FakePool* self(QOVPool* p) { return static_cast<FakePool*>(p->host); }
    size_t live() const { return blocks.size(); }
};

}  // namespace qovtest
