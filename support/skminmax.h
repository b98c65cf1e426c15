/*
** The integer helpers max and min on 32-bit signed integers, in the global
** namespace for the callers that use them by these names. Kept out of
** skmem.h so that no other file sees them; other argument types are refused
** at compile time rather than silently narrowed.
*/
#pragma once

#include <cstdint>

static inline int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }
static inline int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }

template <class A, class B> void max(A, B) = delete;
template <class A, class B> void min(A, B) = delete;
