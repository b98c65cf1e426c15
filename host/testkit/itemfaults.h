/*
** A test item store: the host's qoveitem extension, registered again under
** its own name with chosen statuses, so that callers' handling of a store
** that cannot be opened or created, an item that cannot be opened for
** writing and a write that fails can be tested on real stores.
*/
#pragma once

#include <cstdint>
#include <string>

#include "qov/hostapi.h"

namespace qovt {

/* The statuses to give; 0 leaves an operation to the real store. */
struct ItemStoreFaults {
    int32_t openStatus = 0;       /* an open of an existing store (mode 1) gives no store and this status */
    int32_t createStatus = 0;     /* a create (mode 14) gives no store and this status */
    bool    openNullOk = false;   /* an open of an existing store gives no store and status 0 */
    std::wstring failItem;        /* an item of this name cannot be opened for writing (status -8) */
    int32_t failWriteAt = 0;      /* the write numbered so (1-based, counted over all items) fails */
    int32_t writeStatus = -8;     /* with this status */
    int32_t writes = 0;           /* writes seen so far */
};

/* Install faults (kept by the caller) as the kernel's "qoveitem"; records loaded later use them. */
void installItemStoreFaults(QOVHandle* h, ItemStoreFaults* faults);
/* Give the kernel its own "qoveitem" back. */
void removeItemStoreFaults(QOVHandle* h);

}  // namespace qovt
