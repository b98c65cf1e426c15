/*
** The one block function the Threefry 4x64 module offers by name; the
** descriptor fillers of all generator modules are declared with the
** descriptor in zrngdesc.h, included here. Callers: tests, the modules.
*/
#pragma once

#include <cstdint>

#include "zrngdesc.h"

/* Four 64-bit words: a counter, a key or a block of Threefry 4x64. */
struct Fry4x64Words {
    uint64_t w[4];             /* word 0 least significant */
};

/* The Threefry 4x64 block function with the given number of rounds (a key
** injection after every fourth round); the module passes 20. */
Fry4x64Words threefry4x64_R(uint32_t rounds, Fry4x64Words counter, Fry4x64Words key);
