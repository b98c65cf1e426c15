/*
** Host output objects: objects of a class whose chain of classes holds
** methods by number in hash tables (bucket = number AND the class's mask).
** The host's listing class opens listings and writes their rows to the
** print route; callers reach every method through wobmth (the method
** store's, environment/). Numbers, arguments and results below.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

struct WobObject;
struct WobMethod;

/* A method: (object, entry's data, entry's integer, argument count, arguments, entry). */
typedef QovStatus (*WobFn)(WobObject* o, void* data, int32_t integer, int32_t argc, void* const* argv, WobMethod* entry);

struct WobMethod {
    int32_t    number;
    int32_t    integer;     /* handed to fn */
    WobFn      fn;
    void*      data;        /* handed to fn */
    WobMethod* next;        /* the bucket's chain */
};

struct WobClass {
    WobClass*   parent;     /* searched after this class, null at the root */
    uint32_t    mask;       /* buckets - 1 */
    WobMethod** buckets;
    const char* name;
};

/* An output object: its class first; the rest is the host's. */
struct WobObject {
    WobClass* cls;
};

/* No class of the chain has the method. */
inline constexpr QovStatus WOB_S_NOMETHOD = 0x80008001u;
/* A listing method called out of its order (a row before the listing began or after it closed). */
inline constexpr QovStatus WOB_S_ORDER = 0x80008002u;

/*
** Methods of the listing class:
** 147 (kind text, member text, name text, WobObject** out): a new listing object named name;
** 338 (template text): its template; 298 (): the listing begins: its heading row is printed;
** 422 (path text): the listing's path; 329 (text, int32_t* length, at most 256): one row;
** 355 (): the listing's data end; 299 (): the listing closes; 428 (): the object is freed.
*/
inline constexpr int32_t WOB_LISTING_NEW = 147;
inline constexpr int32_t WOB_LISTING_TEMPLATE = 338;
inline constexpr int32_t WOB_LISTING_BEGIN = 298;
inline constexpr int32_t WOB_LISTING_PATH = 422;
inline constexpr int32_t WOB_LISTING_ROW = 329;
inline constexpr int32_t WOB_LISTING_DATAEND = 355;
inline constexpr int32_t WOB_LISTING_CLOSE = 299;
inline constexpr int32_t WOB_LISTING_FREE = 428;
inline constexpr int32_t WOB_ROW_MAX = 256;

/* The host's listing output object (one per process, printing to the print route); never freed. */
WobObject* wobroot(void);
/* The listing class (for objects of derived classes). */
WobClass* woblisting(void);

}  // extern "C"
