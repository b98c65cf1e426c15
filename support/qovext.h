/*
** The exports every extension file shares and the deliverable's global
** kernel handle, bound by qovextver/qovextent (extensions) or mcn_main
** (procedure libraries).
*/
#pragma once

#include "qov/extension.h"

#include <atomic>

/* The kernel handle this deliverable was given; null until bound. Kernels on
** several threads may bind one library at once, so the slot is read and
** written atomically; it reads as a plain handle pointer. */
struct QovHandleSlot {
    std::atomic<QOVHandle*> handle{nullptr};
    operator QOVHandle*() const { return handle.load(std::memory_order_acquire); }
    QOVHandle* operator->() const { return handle.load(std::memory_order_acquire); }
    QovHandleSlot& operator=(QOVHandle* h) {
        handle.store(h, std::memory_order_release);
        return *this;
    }
};
extern QovHandleSlot Exported_QOVHandle;

extern "C" {
/* Writes 7 and 1, then binds the handle as qovextent does; returns 0. */
QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor);
/* Stores the handle in Exported_QOVHandle; returns 0. */
QovStatus qovextent(QOVHandle* h);
/* Copies the 208-byte version record of this library. */
void qovvercn1(void* out);
}
