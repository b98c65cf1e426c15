/*
** The class-variable map object of a cube: per class variable its distinct
** values as the node keeps them, and the writer of its CC_REZU block. The
** cube file writer calls it when the LEVELS slice is written.
*/
#pragma once

#include <cstdint>

struct CbfWriter;

/* The distinct values of one class variable. */
struct ClassVarValues {
    int32_t count;              /* n: distinct values */
    int32_t width;              /* w: bytes of one value */
    const uint8_t* values;      /* n x w bytes */
};

/* The class-variable map object: K class variables. */
struct ClassVarMap {
    int32_t K;                  /* class variables */
    int32_t reserved;
    const ClassVarValues* vars; /* K entries */
};

/*
** The CC_REZU block through the slice writer: an 8-byte length field, per
** class variable its value count twice, the values and padding to 8 of
** them, then the length patched in as a double. Gives the bytes after the
** length field (0 for a map without class variables), or -1 when a write
** failed.
*/
int64_t qovrskccWriteToGrid(const ClassVarMap* map, CbfWriter* w);
