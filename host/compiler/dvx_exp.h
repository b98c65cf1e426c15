/*
** exp for the method language, equal bit for bit to the C library's: see
** dvx_exp.cpp. The constants and the table are the ones native code
** inlines.
*/
#pragma once

#include <cstdint>

namespace dvx {

inline constexpr int32_t kExpTableSize = 128;
inline constexpr double kExpInvLn2N = 0x1.71547652b82fep+7;     /* 128 / ln 2 */
inline constexpr double kExpShift = 0x1.8p+52;                  /* rounds to a whole number */
inline constexpr double kExpNegLn2HiN = -0x1.62e42fefa0000p-8;  /* -ln 2 / 128, leading bits */
inline constexpr double kExpNegLn2LoN = -0x1.cf79abc9e3b3ap-47; /* and the rest */
inline constexpr double kExpC2 = 0x1.ffffffffffdbdp-2;
inline constexpr double kExpC3 = 0x1.555555555543cp-3;
inline constexpr double kExpC4 = 0x1.55555cf172b91p-5;
inline constexpr double kExpC5 = 0x1.1111167a4d017p-7;
/* the table's form serves 2^-54 <= |x| < 512: the top 12 bits of |x| less kExpTopLow below kExpTopSpan */
inline constexpr uint32_t kExpTopLow = 0x3C9;
inline constexpr uint32_t kExpTopSpan = 0x3F;

extern const uint64_t kExpTable[2 * kExpTableSize];

/* Whether this processor takes the fused form (FMA and AVX2), as the C library does. */
extern const bool kExpFused;

/* exp(x), the C library's result. */
double methodExp(double x);

}  // namespace dvx
