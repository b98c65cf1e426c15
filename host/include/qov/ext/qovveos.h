/*
** The host's server component "qovveos" as the grid nodes see it: the
** extension record followed by its operations. A node binds it at start,
** may ask it to abort the grid job, and releases it at its clean-up.
*/
#pragma once

#include "qov/grid.h"

extern "C" {

inline constexpr int32_t QOVVEOS_REQ_COLUMNS = 13;  /* parameter: address of a pointer to a 224-byte column-list record */
inline constexpr int32_t QOVVEOS_REQ_ABORT   = 35;  /* parameter: record whose single entry points to an int32 12 */
inline constexpr int32_t QOVVEOS_ABORT_CODE  = 12;
inline constexpr QovStatus QOVVEOS_S_GONE    = 0x843FE802u; /* the component is gone */

struct QovVeosExt {
    ExtensionRec rec;                                                            /* 0: release at 16 */
    QovStatus (*request)(QovVeosExt* v, int32_t code, void* parameter);          /* 80 */
    QovStatus (*start)(QovVeosExt* v, void* hostArg, int32_t rankOrCount,
                       GridFunctionSlots* table);                                /* 88: 0 when the node is accepted */
    int64_t   (*read)(QovVeosExt* v, void* buf, int64_t bytes, int32_t zero,
                      int32_t* endFlag);                                         /* 96: rows placed, 0 or less none */
    QovStatus (*select)(QovVeosExt* v, int32_t code, int32_t id);                /* 104: code 1 input, 6 output */
    QovStatus (*write)(QovVeosExt* v, const void* bytes, int64_t length);        /* 112: length 0 ends */
    void*     host;                                                              /* 120: component state */
};
static_assert(offsetof(QovVeosExt, request) == 80);
static_assert(offsetof(QovVeosExt, start) == 88);
static_assert(offsetof(QovVeosExt, write) == 112);

}  // extern "C"
