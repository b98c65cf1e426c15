/*
** The UI-defaults record a stored cube keeps for the interactive client,
** and the four list primitives the UI-defaults check builds and frees its
** lists with: one list of horizon numbers and four lists of names, each
** an int32 count and the first and last node of a singly linked chain.
** Implemented in twvuidflt.cpp.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* A value node: a horizon number ('v'). */
struct TwvUIDfltValue {
    int32_t         value;
    uint8_t         kind;         /* 'v' */
    TwvUIDfltValue* next;
};

/* A name node: an owned, NUL-terminated copy of the name ('n'). */
struct TwvUIDfltName {
    char*          name;
    uint8_t        kind;          /* 'n' */
    TwvUIDfltName* next;
};

/* One list of the record: count (-1 given explicitly empty), first and last node. */
struct TwvUIDfltValueList {
    int32_t         count;
    TwvUIDfltValue* first;
    TwvUIDfltValue* last;
};
struct TwvUIDfltNameList {
    int32_t        count;
    TwvUIDfltName* first;
    TwvUIDfltName* last;
};

/* The UI defaults of a cube (null in the state record when the cube has none). */
struct UIDefaults {
    TwvUIDfltValueList horizons;
    TwvUIDfltNameList  outVars;
    TwvUIDfltNameList  classVars;
    TwvUIDfltNameList  portColumns;   /* may hold "_TWV_QUADS_1_" and "_TWV_QUADS_2_" */
    TwvUIDfltNameList  stats;
    uint8_t            hideMtmFlag;
    int32_t            rfColumnCount;
};

/* Kind bytes of the nodes. */
inline constexpr uint8_t TWV_UIDFLT_VALUE = 'v';
inline constexpr uint8_t TWV_UIDFLT_NAME  = 'n';

/*
** Set *count to n and append a node per value, in array order (nothing
** when n <= 0 or values is null). Existing nodes stay: callers release a
** list before they rebuild it. A node that cannot be allocated writes note
** 975/message and ends the procedure with 1016.
*/
void TwvUpdateUIDfltValues(QOVPool* pool, int32_t* count, TwvUIDfltValue** first, TwvUIDfltValue** last, int32_t n,
                           const int32_t* values, int32_t message);
/* As above for names: each node holds a pool copy of its name. */
void TwvUpdateUIDfltNames(QOVPool* pool, int32_t* count, TwvUIDfltName** first, TwvUIDfltName** last, int32_t n,
                          const char* const* names, int32_t message);

/* Free the nodes (and the names' copies) and clear the three fields; a count below 1 leaves the list as it is. */
void TwvReleaseUIDfltValues(QOVPool* pool, int32_t* count, TwvUIDfltValue** first, TwvUIDfltValue** last);
void TwvReleaseUIDfltNames(QOVPool* pool, int32_t* count, TwvUIDfltName** first, TwvUIDfltName** last);
