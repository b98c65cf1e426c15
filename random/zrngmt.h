/*
** The MT19937 core shared by the 32-bit Mersenne-twister modules MT1998,
** MTHYBRID (zrngmt.cpp) and MT32 (zrnfmt32.cpp): the state record, the
** twist, the tempering, the 1998 fill and the 2002 initialisation, the
** key and thread remix and the test for words that twist to zeros only.
** Each module keeps its own zero-skipping delivery and seeding rules.
*/
#pragma once

#include <cstdint>

#include "zrngdesc.h"

enum {
    ZRNGMT_N = 624,  /* words of the state */
    ZRNGMT_M = 397,  /* the recurrence's middle distance */
};

/* State record of the three modules (2500 bytes, their blob size). */
struct ZrngMtState {
    uint32_t words[ZRNGMT_N];  /* the twister words, word 0 first */
    int32_t  index;            /* next word to deliver; 624 = regenerate first */
};
static_assert(sizeof(ZrngMtState) == 2500, "twister state is 2500 bytes");

/* Bytes of the state proper (the words; the index is not loadable). */
inline constexpr int64_t ZRNGMT_STATE_BYTES = 4 * ZRNGMT_N;

/* Tags of the remix: key numbers and thread numbers. */
inline constexpr uint32_t ZRNGMT_KEY_TAG = 15;
inline constexpr uint32_t ZRNGMT_THREAD_TAG = 255;

/* Regenerates all words in place, in index order (the published
** recurrence, indices modulo 624); index becomes 0. */
void zrngmtTwist(ZrngMtState* m);

/* The 1998 fill: word 0 = s, word k = word k-1 * 69069; index 624. */
void zrngmtFill1998(ZrngMtState* m, uint32_t s);

/* The 2002 initialisation (the published MT19937 seeding by one
** integer); index 624. */
void zrngmtInit2002(ZrngMtState* m, uint32_t s);

/* Replaces every word k by MurmurHash3 x86-32 of the three little-endian
** words (k, tag, v) seeded with word k. The index is left alone. */
void zrngmtRemix(ZrngMtState* m, uint32_t tag, uint32_t v);

/* 1 when the twist maps the words to all zeros for ever: only the low
** 31 bits of word 0 may be set, and the twist never reads them. */
int32_t zrngmtDegenerate(const ZrngMtState* m);

/* Slots shared by the three modules: the key and thread operations
** (remix with the key or thread tag). */
void zrngmtFillShared(ZrngOps* o);

/* One raw draw: regenerates when index is outside 0..623, then takes
** word index, advances index and returns the word tempered. May be 0. */
inline uint32_t zrngmtTempered(ZrngMtState* m) {
    if (m->index >= ZRNGMT_N || m->index < 0) zrngmtTwist(m);
    uint32_t y = m->words[m->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}
