/*
** The grid client's view of the method and metadata loader: the kind of an
** environment variable, the instrument variables by name and the instrument
** types with their variables and defaults, copied once into client records.
** Implemented in twvloader.cpp (the one client file that reads the loader's
** own records); called by the position set-up and sender.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* One variable of an instrument type, with its default value. */
struct TwvLoaderVar {
    char        name[33];         /* NUL-terminated */
    int32_t     isChar;           /* 1 character, 0 numeric */
    int32_t     length;           /* character length (8 for numbers) */
    int32_t     hasDefault;       /* 1 when the type gives a default value */
    double      number;           /* numeric default */
    const char* text;             /* character default, NUL-terminated, or null */
    int32_t     textLength;       /* bytes of text up to its NUL */
    int32_t     posIndex;         /* index of its position variable, -1 until the layout is made */
};

/* One instrument type of the loader. */
struct TwvLoaderType {
    char          name[33];       /* NUL-terminated, trailing blanks removed */
    int32_t       nameLength;     /* bytes of name */
    int32_t       quadFlag;       /* valued by the quadratic approximation */
    int32_t       omitted;        /* stored with a negative variable count */
    int32_t       varCount;       /* entries of vars */
    TwvLoaderVar* vars;           /* its variables in the loader's order */
};

/* The loader's kind of the environment variable name, or -1 when it does not know it. */
int32_t twvLoaderVarKind(void* env, const char* name, int32_t length);

/*
** The instrument variable name: 1 with its kind and length (character for
** kinds 2 and 10), 0 when the loader does not know it. spelled receives the
** loader's spelling (33 bytes) when not null.
*/
int32_t twvLoaderInstVar(void* env, const char* name, int32_t length, int32_t* kind, int32_t* varLength,
                         char* spelled);

/*
** Copy the loader's instrument types, in its order, into records from pool:
** 0 (count 0 and no records when it lists none), 2 when memory runs out.
*/
int32_t twvLoaderInstTypes(void* env, QOVPool* pool, TwvLoaderType** out, int32_t* count);

/* One instrument variable of the loader's list (slot 178), in its order. */
struct TwvLoaderInstVar {
    const char* name;             /* NUL-terminated */
    int32_t     kind;             /* 2 and 10 character, 60 numeric array */
    int32_t     length;           /* character length, element count for kind 60 */
};

/* The loader's instrument variables into records from pool; 0, or 2 when memory runs out. */
int32_t twvLoaderInstVars(void* env, QOVPool* pool, TwvLoaderInstVar** out, int32_t* count);

/* The path of the portfolio specification name (case-blind), or null when there is none. */
const char* twvLoaderPortfolioPath(void* env, const char* name, int32_t length);

/*
** Name-info records (72 bytes each, from pool) of count variables given by
** name, length (-1: to the NUL), character switch and size, through the
** loader (slot 182). 0, or -1 when the records cannot be made.
*/
struct TwvLoaderVarDesc {
    const char* name;
    int32_t     nameLength;
    int32_t     isChar;
    int32_t     size;             /* character length, or a numeric array's element count */
};
int32_t twvLoaderNameInfo(void* env, QOVPool* pool, const TwvLoaderVarDesc* vars, int32_t count, void** out,
                          int32_t* outCount);
