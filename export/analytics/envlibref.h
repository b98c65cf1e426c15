/*
** The library options text of a LIBREF row with its secrets masked: the
** values of PASS=, PWD=, PASSWORD=, USING= (and of any option whose name
** holds PASS or PWD) become "********", so that no credential of the
** session's libraries reaches the analytics server's environment table.
*/
#pragma once

#include <cstdint>

extern "C" {

/* The mask that stands for every secret value. */
inline constexpr char ENV_SECRET_MASK[] = "********";

/*
** Writes text (len bytes) with its secret values masked into out (cap
** bytes, not terminated) and returns the bytes the masked text needs;
** with out null or cap too small nothing is written past cap (call once
** with null to size the buffer). A value is quoted ('...' or "...", a
** doubled quote inside, an unclosed quote running to the end) or runs to
** the next blank; blanks may stand around the '='.
*/
int64_t envMaskLibOptions(const char* text, int64_t len, char* out, int64_t cap);

}  // extern "C"
