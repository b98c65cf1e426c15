/*
** One item of the open cube descriptor as the object readers and writers
** use it: open by key, appending writes that keep the store's sticky
** failure mark, reads that stop at the item's end, and the one bounded
** counted-text reader. Implemented in twvcubeio.cpp; used by client/cube.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

/* Access of an item: read (1) or write (6, appending). */
inline constexpr int32_t TWV_ITEM_READ  = 1;
inline constexpr int32_t TWV_ITEM_WRITE = 6;

/*
** Version the writers produce, the oldest one the readers take (each kind
** reads the layout its version stores), and the oldest whose layout is the
** current one in every kind.
*/
inline constexpr int32_t TWV_CUBEDESC_VERSION = 175;
inline constexpr int32_t TWV_CUBEDESC_OLDEST_READ = 22;
inline constexpr int32_t TWV_CUBEDESC_OLDEST_CURRENT = 172;

/* Whether the open descriptor stores a field kept from version from on (a descriptor without a version is current). */
inline bool twvCubeStoredFrom(const RGRDStr* state, int32_t from) {
    return state->cubeDesc.version <= 0 || state->cubeDesc.version >= from;
}

/* Hex-coded journal messages of the item-store failures (the catalogue's 850 and 882). */
inline constexpr QovStatus TWV_JNL_ITEMSTORE_STATUS = 0x84BFFB52u;
inline constexpr QovStatus TWV_JNL_OPERATION_TEXT   = 0x84BFFB72u;

/* An open item of the descriptor. */
struct TwvCubeItem {
    RGRDStr*      state;
    QoveitemItem* item;           /* null when absent */
    int32_t       write;          /* opened for writing */
    int32_t       status;         /* the open's status */
    int32_t       shortRead;      /* a read met the item's end */

    /* Append n bytes; a failing write marks the store failed. false on failure. */
    bool put(const void* p, int64_t n);
    bool i32(int32_t v) { return put(&v, 4); }
    bool i64(int64_t v) { return put(&v, 8); }
    bool f64(double v) { return put(&v, 8); }
    /* int32 length and the bytes (no terminator). */
    bool text(const char* p, int32_t n);
    /* Read n bytes, raw or converted by a type map; false (destination untouched) when the item holds fewer. */
    bool get(void* p, int64_t n, const int32_t* map = nullptr);
    bool getI32(int32_t* v) { return get(v, 4); }
    bool getI64(int64_t* v) { return get(v, 8); }
    bool getF64(double* v) { return get(v, 8); }
    /* Bytes the item still holds. */
    int64_t left() const;
};

/* Open key (ASCII, keyLen characters) for reading or writing; item null when absent. */
TwvCubeItem twvCubeItemOpen(RGRDStr* state, const char* key, int32_t keyLen, int32_t access);
/* Close the item (nothing when absent). */
void twvCubeItemClose(TwvCubeItem& it);
/* Close the items a step left open when it ended early (before the store closes). */
void twvCubeCloseOpenItems(RGRDStr* state);

/*
** Read one counted text into dst (cap bytes, the NUL included): its length
** into *len (-1 stays -1 with an empty text). A length beyond the field or
** beyond what the item holds refuses the descriptor: message 432 with what
** names it, and the procedure ends with 1012. false when the length itself
** is missing.
*/
bool twvCubeGetText(TwvCubeItem& it, char* dst, int32_t cap, int32_t* len, const char* what);
/* The same into a NUL-terminated copy from the procedure pool (*out null for -1); 441 and 1016 without memory. */
bool twvCubeGetPoolText(TwvCubeItem& it, char** out, int32_t* len, const char* what);

/* A zero-filled block of bytes from the procedure pool, or message 441 and the end with 1016. */
void* twvCubeAlloc(RGRDStr* state, uint64_t bytes);
/* Refuse what the descriptor holds: message 432 naming it and the descriptor, the end of the procedure with 1012. */
[[noreturn]] void twvCubeRefuse(RGRDStr* state, const char* what);
/*
** Refuse a field of the descriptor's item key whose value cannot be so:
** message 3946 naming the item, the field, the value and the descriptor,
** the end of the procedure with 1012.
*/
[[noreturn]] void twvCubeRefuseValue(RGRDStr* state, const char* key, const char* field, int64_t value);
/* The item-store extension record of the state, or null. */
QoveitemExt* twvCubeItemExt(const RGRDStr* state);
