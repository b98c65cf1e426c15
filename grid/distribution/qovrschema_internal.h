/*
** Internal declarations of the schema module (qovrschema*.cpp): the
** statuses and limits, the name helpers and the updates of the schema files
** that step 30, the UPDATECUBE schema files and the Captains' foreign-key
** trees share. Not for includers outside the module; qovrschema.h is theirs.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "grid/distribution/qovrschema.h"
#include "qovtwvutil.h"

namespace qovrschema_internal {

inline constexpr QovStatus kBad = 0x803FC009u;
inline constexpr QovStatus kNoLoad = ostrelMsg(258);    /* "Unable to open '%hs' for input." */
inline constexpr QovStatus kDupSchema = ostrelMsg(560); /* TWVS1_DUP_SCHEMA */
inline constexpr QovStatus kPkSchema = ostrelMsg(562);  /* TWVS1_PK_SCHEMA */
inline constexpr QovStatus kNoPk = ostrelMsg(563);      /* TWVS1_NOPK_SCHEMA */
inline constexpr QovStatus kNoMem = ostrelMsg(564);     /* TWVS1_SCHEMA_NOMEM */
inline constexpr QovStatus kKeyLength = ostrelMsg(570); /* TWVS1_SCHEMA_KEYLEN */
inline constexpr QovStatus kFkLength = ostrelMsg(571);  /* TWVS1_SCHEMA_FKEYLEN */
inline constexpr uint32_t kClassVarFlag = 0x20000000u;
inline constexpr int32_t kTextMax = 1023;
inline constexpr int32_t kMaxGridColumns = 32767; /* columns of a schema stored with the cube */
inline constexpr int32_t kGridNameBytes = 33;     /* a column's name as the base Captain reports it */
inline constexpr uint32_t kDataRuns = 0xA013u;    /* PRICE, QUERY, STRESS, LOAD_VALUES, UPDATECUBE */

inline int32_t nameLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(strnlen(v.name, sizeof v.name));
    while (n > 0 && v.name[n - 1] == ' ') --n;
    return n;
}
inline bool sameName(const NameInfo& a, const NameInfo& b) {
    const int32_t n = nameLength(a);
    return n == nameLength(b) && qovtwvCompup(nullptr, a.name, b.name, n) == 0;
}
/* A name as a terminated text for the messages. */
struct Name {
    char s[33] = {};
    explicit Name(const NameInfo& v) { memcpy(s, v.name, static_cast<size_t>(nameLength(v))); }
};

/* The Captain's side of the updates for S schemas (records or not): name and size of each, the file closed. */
void captainUpdates(NodeState* ns, int32_t S);

/* The General's side: what the Captains send, to the client, for the S schemas the client sent. */
QovStatus generalUpdates(GeneralNode* g, int32_t S);

}  // namespace qovrschema_internal
