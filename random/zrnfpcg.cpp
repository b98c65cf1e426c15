/*
** The PCG generator modules PCG32I and PCG64I: a linear congruential state
** with an odd increment chosen by the key, output through the RXS M XS
** permutation of the state after the step. Reached through zrnfPCG32I and
** zrnfPCG64I (generator choice; "PCG" names PCG64I).
*/
#include "zrnf.h"
#include "zrngconv.h"

/* ======================================================================
** The generator over a W-bit word: the LCG multiplier Mul, the output
** multiplier Mix and the three shifts of the permutation
*/
template <typename W, W Mul, W Mix, int Top, W Add, int Out>
struct Pcg {
    struct State {
        W state; /* the LCG state (the loadable part) */
        W inc;   /* the increment, always odd */
    };
    static_assert(sizeof(State) == 2 * sizeof(W));

    static inline W draw(void* p) {
        State* st = static_cast<State*>(p);
        st->state = st->state * Mul + (st->inc | 1u);
        const W s = st->state;
        const W w = ((s >> ((s >> Top) + Add)) ^ s) * Mix;
        return (w >> Out) ^ w;
    }

    /* State = value + 1 with the increment of key 0. */
    static void start(void* p, W value) {
        State* st = static_cast<State*>(p);
        st->state = value + 1u;
        st->inc = 1;
    }
    using Seeds = ZrngconvSeeds<W, start>;
    /* Key k (not 0): increment 2k + 1 and the state moved by 2k. */
    static void applyKey(void* p, W k) {
        State* st = static_cast<State*>(p);
        st->inc = 2u * k + 1u;
        st->state += 2u * k;
    }
    /* Loads the state word only; the increment keeps its value. */
    static int32_t load(void* p, const void* blob, int32_t len, int64_t mode) {
        return zrngconvLoad(p, sizeof(W), blob, len, mode);
    }
    /* Every slot of the module after its description m. */
    template <const char* Name>
    static void fill(ZrngDescriptor* d, const ZrngconvModule* m) {
        zrngconvBegin<Name, sizeof(State), Seeds>(d, m, load);
        ZrngconvKeys<W, applyKey>::fill(&d->ops);
        zrngconvIgnoreThreads(&d->ops);
        if constexpr (sizeof(W) == 8) Zrng64<draw>::fill(&d->ops);
        else Zrng32<draw>::fill(&d->ops);
    }
};

/* ======================================================================
** PCG32I and PCG64I
*/
using Pcg32i = Pcg<uint32_t, 747796405u, 277803737u, 28, 4u, 22>;
using Pcg64i = Pcg<uint64_t, 6364136223846793005ull, 12605985483714917081ull, 59, 5u, 43>;

namespace pcg32i {
static const char kName[] = "PCG32I";
}  // namespace pcg32i

namespace pcg64i {
static const char kName[] = "PCG64I";
}  // namespace pcg64i

/* ======================================================================
** Fillers
*/
void zrnfPCG32I(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {pcg32i::kName, "32-bit PCG32i", 0x82F, 4, 32, 0xFFFFFFFFull,
                              0x7FFFFFFFull};
    Pcg32i::fill<pcg32i::kName>(d, &m);
}

void zrnfPCG64I(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {pcg64i::kName, "64-bit PCG64i", 0x1057, 8, 64, ~0ull,
                              0x7FFFFFFFFFFFFFFFull};
    Pcg64i::fill<pcg64i::kName>(d, &m);
}
