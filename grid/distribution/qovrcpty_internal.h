/*
** Internal declarations of the counterparty module (qovrcpty*.cpp): the
** status and the name and row helpers that the distribution and the scoring
** share. Not for includers outside the module; qovrcpty.h is their header.
*/
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

#include "grid/distribution/qovrcpty.h"
#include "grid/pricing/qovrsk.h"

namespace qovrcpty_internal {

inline constexpr QovStatus kBad = 0x803FC009u;

/* The blank-stripped length of a name of at most 32 bytes. */
inline int32_t stripped(const char* s, int32_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
    return n;
}

inline bool named(const NameInfo& v, const char* what) {
    const int32_t n = stripped(v.name, 32);
    if (n != static_cast<int32_t>(strlen(what))) return false;
    for (int32_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(v.name[i])) != what[i]) return false;
    return true;
}

/* Descriptor k of the character variables over row (Z bytes): its width twice and its bytes. */
inline void pointAt(const CptyStore* s, const uint8_t* row, int32_t k, DvxText* d) {
    *d = DvxText{};
    const int32_t at = s->charOffsets[k];
    int32_t w = s->charWidths[k];
    if (at + w > s->rowSize) w = s->rowSize > at ? s->rowSize - at : 0;
    d->capacity = d->length = w;
    d->text = reinterpret_cast<char*>(const_cast<uint8_t*>(row)) + at;
}

}  // namespace qovrcpty_internal
