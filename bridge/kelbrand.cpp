/*
** kelbrand: the bridge console program. Its entry sets the processor's
** floating-point modes (flush-to-zero and denormals-are-zero in MXCSR,
** every other bit kept) and returns 0. It reads and writes nothing.
*/
#include <xmmintrin.h>

namespace {

constexpr unsigned kFlushToZero = 0x8000u;      /* MXCSR FTZ */
constexpr unsigned kDenormalsAreZero = 0x0040u; /* MXCSR DAZ */

}  // namespace

int main() {
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
    return 0;
}
