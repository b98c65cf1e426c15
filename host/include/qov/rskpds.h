/*
** The host risk engine's portfolio reader: the module installation, the
** instrument types a portfolio library holds, and a two-pass read of its
** positions (ordinary types, then quadratic types) into caller buffers
** through variable entries. Implemented in host/riskengine/rskpds.cpp; the
** grid client's position-table reader calls it. The library layout is in
** docs/portfolio-format.md.
*/
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

/* The identifier and name of the risk-engine module that holds the reader. */
inline constexpr int32_t RSK_MODULE_ID = 0xE0186;
inline constexpr char RSK_MODULE_NAME[] = "VEZIRORU";

/* Read codes. */
inline constexpr int32_t RSKPDS_ROW   = 0;    /* a row was delivered */
inline constexpr int32_t RSKPDS_FATAL = 1;    /* the sending ends at once */
inline constexpr int32_t RSKPDS_RESET = 4;    /* reset the row buffers, then read again with first 0 */
inline constexpr int32_t RSKPDS_END   = 10;   /* no more rows in this pass */
inline constexpr int32_t RSKPDS_ERROR = 18;   /* a row could not be read */

/* One requested instrument type (40 bytes: lists of them cross the interface). */
struct RskPdsRequest {
    const void*    type;          /* 0: the loader's instrument-type record; its 32-byte name comes first */
    int32_t        minusOne;      /* 8: -1 */
    int32_t        positionCount; /* 12: positions of this type in the portfolio (filled by the reader) */
    int32_t        quadFlag;      /* 16: valued by the quadratic approximation */
    int32_t        omitted;       /* 20: stored with a negative variable count */
    int32_t        index;         /* 24: order of first appearance over all sources, from 0 */
    int32_t        reserved;      /* 28 */
    RskPdsRequest* next;          /* 32 */
};
static_assert(sizeof(RskPdsRequest) == 40);
static_assert(offsetof(RskPdsRequest, positionCount) == 12);
static_assert(offsetof(RskPdsRequest, index) == 24);
static_assert(offsetof(RskPdsRequest, next) == 32);

/* One variable of a row (40 bytes): the reader stores the variable's value through value. */
struct RskPdsEntry {
    const char*  name;            /* 0 */
    int32_t      nameLength;      /* 8: -1: the name ends at its NUL */
    int32_t      isChar;          /* 12: 1 character, 0 numeric */
    int32_t      length;          /* 16: character length; a numeric array's element count, else 0 */
    int32_t      reserved;        /* 20 */
    void*        value;           /* 24: where the value goes; null: not read */
    RskPdsEntry* next;            /* 32 */
};
static_assert(sizeof(RskPdsEntry) == 40);
static_assert(offsetof(RskPdsEntry, value) == 24);
static_assert(offsetof(RskPdsEntry, next) == 32);

struct RskPdsState;

/* The reader handle. */
struct RskPdsHandle {
    const void*  currentPosition; /* set after each delivered row; null before the first */
    RskPdsState* state;           /* the reader's private state */
};

/* The model library's vector (version 7, vector 256) and name. */
inline constexpr int32_t MODL_VECTOR_ID = (7 << 16) | 256; /* 459008 */
inline constexpr char MODL_VECTOR_NAME[] = "YXUMODLA";

/* Install a host module by id and 8-character name (the risk engine's, the format module of qov/fmod.h, the metadata module, the method compiler's face of qov/cmpa.h, the model library); 0, or 1 for an unknown one. */
int32_t wiinstl(int32_t id, const char* name, int32_t option);
/* Load the engine's routines (after wiinstl); 0, or 1 before the module is installed. */
int32_t rskaloadfuncs(void);

/* A reader handle (flags 0), or null. */
RskPdsHandle* rskpdsIni(int32_t flags);
/* Free the handle and everything it holds (the found lists included). */
void rskpdsFini(RskPdsHandle* h);
/*
** The requested types that libref holds: *found receives copies (held by the
** handle until rskpdsFini) with their position counts, in request order; keepAll
** also returns the requested types without positions. *positions is the sum
** of the counts, *maxRiskFactors the largest number of _RFNAME_i columns
** over the quadratic types. 0, or the table services' status.
*/
int32_t rskpdsGetInstTypes(RskPdsHandle* h, const char* libref, const RskPdsRequest* requests,
                           RskPdsRequest** found, double* positions, double* maxRiskFactors, int32_t keepAll);
/* Get ready to read libref's rows of requests into the entries; 0, or the table services' status. */
int32_t rskpdsOpenForRead(RskPdsHandle* h, const char* libref, const RskPdsRequest* requests,
                          const RskPdsEntry* regular, const RskPdsEntry* quadratic, int32_t flags);
/* The next row of the pass (1 ordinary, 2 quadratic); a read code. */
int32_t rskpdsRead(RskPdsHandle* h, int32_t flags, int32_t first, int32_t pass);
/* Start the passes again from the first table; 0. */
int32_t rskpdsRewind(RskPdsHandle* h);
/* Close the open table. */
void rskpdsClose(RskPdsHandle* h);

}  // extern "C"
