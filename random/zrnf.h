/*
** The thirteen further generator modules: their descriptor fillers (also
** declared with the descriptor in zrngdesc.h, which the generator choice
** uses) and the one block function the Threefry 4x64 module offers by
** name. Callers: the generator choice of the streams, tests.
*/
#pragma once

#include <cstdint>

#include "zrngdesc.h"

void zrnfMT32(ZrngDescriptor* d, uint32_t mode);
void zrnfMT64(ZrngDescriptor* d, uint32_t mode);
void zrnfMH3(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR64(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR128(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR1024(ZrngDescriptor* d, uint32_t mode);
void zrnfXOR4096(ZrngDescriptor* d, uint32_t mode);
void zrnfXORGENS(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY2X32(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY2X64(ZrngDescriptor* d, uint32_t mode);
void zrnfFRY4X64(ZrngDescriptor* d, uint32_t mode);
void zrnfPCG32I(ZrngDescriptor* d, uint32_t mode);
void zrnfPCG64I(ZrngDescriptor* d, uint32_t mode);

/* Four 64-bit words: a counter, a key or a block of Threefry 4x64. */
struct Fry4x64Words {
    uint64_t w[4];             /* word 0 least significant */
};

/* The Threefry 4x64 block function with the given number of rounds (a key
** injection after every fourth round); the module passes 20. */
Fry4x64Words threefry4x64_R(uint32_t rounds, Fry4x64Words counter, Fry4x64Words key);
