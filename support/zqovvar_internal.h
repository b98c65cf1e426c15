/*
** What the variable lists (zqovvar.cpp) and their name indexes
** (zqovvar_avl.cpp) share: the order of two names and the guard that
** holds a tree's reader/writer lock.
*/
#pragma once

#include "zqovvar.h"

namespace zqovv {

/* Order of two names of an and bn characters: -1, 0 or 1. */
int compareNames(const QOVChar* a, int64_t an, const QOVChar* b, int64_t bn);

/* Holds a tree's reader/writer lock (exclusive or shared) while it lives; nothing without a lock. */
struct TreeLock {
    QOVLock* l;
    TreeLock(QoveavlTree* t, int32_t exclusive) : l(t != nullptr ? t->lock : nullptr) {
        if (l != nullptr && l->acquire(l, exclusive, 1) != QOV_OK) l = nullptr;
    }
    ~TreeLock() {
        if (l != nullptr) l->release(l);
    }
};

}  // namespace zqovv
