/*
** The horizon iterator: the intersection of a scenario's horizon numbers
** with a run's selection, counted and walked by one merge of the two
** ascending lists.
*/
#include "qovrhorizon.h"

#include <cstring>

namespace {

/* Makes room for count numbers in *list (capacity *cap); false without memory. */
bool reserve(QOVPool* pool, int32_t** list, int32_t* cap, int32_t count) {
    // Callers refill the whole list after this, so the old contents are not copied into a larger
    // block. The new block is allocated before the old one is freed, so a failed allocation leaves
    // list and capacity as they were.
    if (count <= *cap) return true;
    auto* grown = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(count) * sizeof(int32_t), 0));
    if (grown == nullptr) return false;
    pool->free(pool, *list);
    *list = grown;
    *cap = count;
    return true;
}

// Keeps the scen buffer and its capacity for the next scenario. With scenCount and takeAll both 0,
// counting gives 0 until a scenario is set again.
void forgetScenario(QovrHorIter* it) {
    it->scenCount = 0;
    it->takeAll = 0;
    it->items = nullptr;
    it->itemSize = 0;
    it->scenPos = 0;
    it->selPos = 0;
}

}  // namespace

extern "C" {

QovStatus qovrhorInit(QOVPool* pool, int32_t count, const int32_t* list, int32_t restrictFlag, QovrHorIter** it) {
    if (pool == nullptr || it == nullptr || count < 0 || (count > 0 && list == nullptr)) return QOV_S_BADARG;
    QovrHorIter* h = *it;
    if (h != nullptr && h->pool != pool) {
        qovrhorTerm(h);
        h = nullptr;
    }
    if (h == nullptr) {
        h = static_cast<QovrHorIter*>(pool->alloc(pool, sizeof(QovrHorIter), QOV_ALLOC_ZERO));
        if (h == nullptr) {
            *it = nullptr;
            return QOV_S_NOMEM;
        }
        h->pool = pool;
    }
    *it = h;
    forgetScenario(h);
    h->restrictFlag = restrictFlag;
    // Cleared before the allocation, so when it fails *it still holds a usable iterator, with an
    // empty selection.
    h->selCount = 0;
    if (!reserve(pool, &h->sel, &h->selCap, count)) return QOV_S_NOMEM;
    if (count > 0) memcpy(h->sel, list, static_cast<size_t>(count) * sizeof(int32_t));
    h->selCount = count;
    // The order of the two steps matters: -1, 0, 2 becomes 0, 0, 2 here and 0, 2 below, while -1,
    // 2 just becomes 0, 2.
    if (count > 0 && h->sel[0] == -1) h->sel[0] = 0;
    if (count > 1 && h->sel[0] == 0 && h->sel[1] == 0) {
        memmove(h->sel, h->sel + 1, static_cast<size_t>(count - 1) * sizeof(int32_t));
        h->selCount = count - 1;
    }
    return QOV_OK;
}

QovStatus qovrhorSetScenario(QovrHorIter* it, int32_t count, const int32_t* numbers) {
    if (it == nullptr || count < 0 || (count > 0 && numbers == nullptr)) return QOV_S_BADARG;
    forgetScenario(it);
    if (!reserve(it->pool, &it->scen, &it->scenCap, count)) return QOV_S_NOMEM;
    if (count > 0) memcpy(it->scen, numbers, static_cast<size_t>(count) * sizeof(int32_t));
    it->scenCount = count;
    // Decided here from the selection in force, so qovrhorInit comes first, and a later
    // qovrhorInit needs the scenario set again.
    it->takeAll = it->selCount == 0 || it->restrictFlag == 0 ? 1 : 0;
    return QOV_OK;
}

int32_t qovrhorGetNumHorizons(const QovrHorIter* it) {
    if (it == nullptr) return 0;
    if (it->takeAll != 0) return it->scenCount;
    int32_t n = 0;
    // For scenario 1, 3, 5, 7 and selection 3, 4, 5: 1 is passed, 3 matches, 4 is passed, 5
    // matches, and the used-up selection ends the merge with 2.
    for (int32_t i = 0, j = 0; i < it->scenCount && j < it->selCount;) {
        if (it->scen[i] < it->sel[j]) {
            ++i;
        } else if (it->sel[j] < it->scen[i]) {
            ++j;
        } else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

QovStatus qovrhorIterInit(QovrHorIter* it, const void* items, int32_t itemSize) {
    if (it == nullptr) return QOV_S_BADARG;
    // The array is borrowed, not copied, and must outlive the walk. Setting a scenario clears it,
    // so each new scenario needs a new qovrhorIterInit.
    it->items = static_cast<const char*>(items);
    it->itemSize = itemSize;
    it->scenPos = 0;
    it->selPos = 0;
    return QOV_OK;
}

const void* qovrhorIterGetNextHorizon(QovrHorIter* it) {
    if (it == nullptr || it->items == nullptr) return nullptr;
    if (it->takeAll != 0) {
        if (it->scenPos >= it->scenCount) return nullptr;
        return it->items + static_cast<int64_t>(it->scenPos++) * it->itemSize;
    }
    // The same merge as in the count, but paused at each match: both positions move past it before
    // returning, so the next call resumes there.
    while (it->scenPos < it->scenCount && it->selPos < it->selCount) {
        int32_t s = it->scen[it->scenPos], q = it->sel[it->selPos];
        if (s == q) {
            const char* item = it->items + static_cast<int64_t>(it->scenPos) * it->itemSize;
            ++it->scenPos;
            ++it->selPos;
            return item;
        }
        if (s < q) ++it->scenPos;
        else ++it->selPos;
    }
    return nullptr;
}

void qovrhorTerm(QovrHorIter* it) {
    if (it == nullptr) return;
    // Read out first, because the iterator that holds the pool pointer is itself freed last.
    QOVPool* pool = it->pool;
    pool->free(pool, it->sel);
    pool->free(pool, it->scen);
    pool->free(pool, it);
}

}  // extern "C"
