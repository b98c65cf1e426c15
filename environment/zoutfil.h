/*
** Output names: a one-level name, a two-level library.member name or a
** file path resolved to a libref, a member and the member's file path.
** Callers: the environment store and the export procedure.
*/
#pragma once

#include <cstdint>

extern "C" {

/* A resolved member: length and up to 32 characters, case as given. */
struct NameRecord {
    int16_t length;              /* 0..32 */
    char    text[32];            /* not NUL-terminated */
};

/* Bytes of the caller's path buffer, the NUL included. */
inline constexpr int32_t ZOUTFIL_PATH_MAX = 1024;

/*
** Resolve name (len < 0: NUL-terminated) for a member of memtype (8
** characters). 0 resolved, 1 rejected (messages of table 667), or the
** status of the library assignment of a path's directory. Every out
** argument may be null; path (ZOUTFIL_PATH_MAX bytes) receives the
** member's file path, NUL-terminated; *assigned is 1 when a new libref was
** assigned.
*/
int32_t zoutfil(const char* name, int32_t len, const char* memtype, char* libref, NameRecord* member, char* path,
                int32_t* assigned, int32_t report);

}  // extern "C"
