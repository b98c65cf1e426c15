/*
** The slot lists of the method extensions' instance tables: the table of
** (slot, operation) entries and the slot numbers made from one X-macro
** list X(slot, fn), and the compile-time check of those numbers. The
** runtime's table (qovrskinst.cpp) and the loader's (qovrskutil.cpp) use it.
*/
#pragma once

#include <cstddef>
#include <cstdint>

/* One entry of a slot list. */
struct InstSlotEntry {
    int32_t slot;
    void* op;
};

/* Expanders of a slot list: const InstSlotEntry t[] = {LIST(INSTSLOT_ENTRY)}; constexpr int32_t n[] = {LIST(INSTSLOT_NUMBER)}; */
#define INSTSLOT_ENTRY(slot, fn) {slot, reinterpret_cast<void*>(&fn)},
#define INSTSLOT_NUMBER(slot, fn) slot,

/* Every listed slot lies in [first, last], is none of the null slots, and is listed once. */
template <size_t N, size_t M>
constexpr bool instSlotsValid(const int32_t (&slots)[N], int32_t first, int32_t last, const int32_t (&nulls)[M]) {
    for (size_t i = 0; i < N; ++i) {
        const int32_t e = slots[i];
        if (e < first || e > last) return false;
        for (size_t k = 0; k < M; ++k)
            if (nulls[k] == e) return false;
        for (size_t j = 0; j < i; ++j)
            if (slots[j] == e) return false;
    }
    return true;
}
