/*
** The static data of the message catalogue of group 151: the number
** ranges and the three parallel tables (texts, argument-type letters,
** names). The tables are generated from messages.tsv; lomith.cpp reads
** them for the lookups.
*/
#pragma once

#include "qov/kernel.h"

/* Messages in the tables (numbers 0 to 1031). */
inline constexpr int32_t QOV_MSG_COUNT = 1032;

/* One row of the number ranges. */
struct QovMsgRange {
    int32_t first;   /* first message number of the range */
    int32_t last;    /* last message number of the range */
    int32_t index;   /* table index of the first message; negative ends the rows */
};

/* Ascending rows, ended by a row with a negative index. */
extern const QovMsgRange QOVMsgRanges[2];

/* Wide texts with printf-style placeholders, by table index. */
extern const QOVChar* const QOVMessages[QOV_MSG_COUNT];
/* One letter per printf argument of the text, by table index ("" for none). */
extern const char* const VarArgTypes[QOV_MSG_COUNT];
/* Symbolic names, by table index. */
extern const QOVChar* const QOVMsgNames[QOV_MSG_COUNT];
/* UTF-8 texts; this catalogue has none. */
extern const char* const* const QOVMessages_u8;

extern const int32_t QOVMsgGrpID;          /* 151 */
extern const QOVChar* const QOVMsgGrpName; /* "qovmtwvs1" */
extern const QOVChar* const QOVMsgGrpLang; /* "en" */
