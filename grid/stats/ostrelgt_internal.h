/*
** What the files of the statistics driver (module ostrelgt) share among
** themselves: the two failure statuses and the readers of a result
** header's fields. Not for includers outside the module.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/stats/ostrelgt.h"

namespace ostrelgt_internal {

constexpr QovStatus kNoMem = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;

inline int32_t hdrInt(const uint8_t* h, int32_t off) {
    int32_t v;
    std::memcpy(&v, h + off, sizeof v);
    return v;
}
inline double hdrDouble(const uint8_t* h, int32_t off) {
    double v;
    std::memcpy(&v, h + off, sizeof v);
    return v;
}

}  // namespace ostrelgt_internal
