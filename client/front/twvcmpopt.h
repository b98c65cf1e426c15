/*
** The method-compiler options of a grid run: the option text built from the
** host options "CMPOPT" and "PROTOLIBS" and the lockdown service, written
** into the options stream; the argument splitter of an option value.
** Implemented in twvcmpopt.cpp; called by the options block of the grid client.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

inline constexpr int32_t TWV_CMP_MAX_ARGS  = 32;    /* arguments of one option value */
inline constexpr int32_t TWV_CMP_ARG_BYTES = 1024;  /* one argument with its NUL */
inline constexpr int32_t TWV_CMP_WORK_BYTES = 4096; /* working copy of a value */
inline constexpr QovStatus TWV_S_PROTOLIBS_KIND = 0x80150EADu; /* the library list cannot be taken */

/* One argument buffer: in, its room in bytes; filled NUL-terminated. */
struct TwvArg {
    char*   buf;                  /* the buffer */
    int32_t len;                  /* its room, bytes */
};

/*
** Split value (length bytes) into at most max arguments: a value that starts
** neither with '(' nor with a quote is one argument; otherwise commas become
** blanks (in value itself), the parentheses go, tokens of the host's token
** reader are taken, quoted ones unquoted. Each is cut to its buffer less
** one and terminated. *count receives the number; 0 when unquoting failed.
** Returns 0.
*/
int32_t getArgs(char* value, int32_t length, int32_t max, int32_t* count, TwvArg* args);

/*
** Build the compiler option text and write it on the grid channel as int32
** N and N bytes (N 0 when it cannot be built). 0; the host's status when an
** option cannot be read; 1016 without memory for the text.
*/
int32_t writeCmpOptions(RGRDStr* state);
