/*
** The name-info record, the one item of a description list that the grid
** moves between its nodes and that the method extensions read in place:
** the grid node, the loader and the runtime include this one declaration.
*/
#pragma once

#include <cstddef>
#include <cstdint>

/*
** One item of a description list (72 bytes). On every hop a record takes
** 32 + 1 + 20 + 4 bytes plus its text: the name, the kind, five attributes
** and the text length, then the text when the length is positive.
*/
struct NameInfo {
    char     name[32];       /* 0: blank- or NUL-padded as sent */
    char     terminator;     /* 32: set to 0 on receipt */
    uint8_t  kind;           /* 33: kind of the item */
    uint8_t  pad34[2];       /* 34 */
    int32_t  attr[5];        /* 36: length, offset, class index, flags, position (meaning per list) */
    int32_t  textLength;     /* 56: bytes of the text; 0 or less: none */
    int32_t  pad60;          /* 60 */
    char*    text;           /* 64: NUL-terminated, from the receiving node's pool */
};
static_assert(offsetof(NameInfo, terminator) == 32);
static_assert(offsetof(NameInfo, kind) == 33);
static_assert(offsetof(NameInfo, attr) == 36);
static_assert(offsetof(NameInfo, attr) + 4 * sizeof(int32_t) == 52);
static_assert(offsetof(NameInfo, textLength) == 56);
static_assert(offsetof(NameInfo, text) == 64);
static_assert(sizeof(NameInfo) == 72);
