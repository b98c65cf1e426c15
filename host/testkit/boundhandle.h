/*
** The deliverable's kernel handle bound for one scope: a test binds its
** own kernel's handle for as long as the guard lives, and the handle that
** was bound before comes back when the guard goes. Declared after the
** kernel it binds, the guard goes first, so that no later test of the
** binary finds the handle of a kernel that no longer exists.
*/
#pragma once

#include "qovext.h"

namespace qovt {

struct BoundHandle {
    QOVHandle* previous;
    explicit BoundHandle(QOVHandle* h) : previous(Exported_QOVHandle) { Exported_QOVHandle = h; }
    ~BoundHandle() { Exported_QOVHandle = previous; }
    BoundHandle(const BoundHandle&) = delete;
    BoundHandle& operator=(const BoundHandle&) = delete;
};

}  // namespace qovt
