/*
** The MT32 generator module, "2002 32-bit Mersenne Twister": MT19937 with
** its 2002 initialisation from one 32-bit value, zero outputs skipped,
** keys and thread numbers mixed into every word by MurmurHash3, all on
** the core of zrngmt.h. Reached through zrnfMT32 (generator choice:
** "MT32", "MT2002").
*/
#include "zrnf.h"
#include "zrngconv.h"
#include "zrngmt.h"

namespace mt32 {

using State = ZrngMtState;

static const char kName[] = "MT32";

/* One tempered word, zero words skipped. A state that yields only zeros
** ends the skipping after ZRNGCONV_MAX_DRAWS words with the result 0. */
static inline uint32_t draw(void* p) {
    State* st = static_cast<State*>(p);
    for (int n = 0; n < ZRNGCONV_MAX_DRAWS; ++n) {
        uint32_t y = zrngmtTempered(st);
        if (y != 0) return y;
    }
    return 0;
}

/* The 2002 initialisation; a nonzero 64-bit seed folds to the low half of
** seed ^ (seed >> 32), 0 included. */
static void start(void* p, uint32_t seed) { zrngmtInit2002(static_cast<State*>(p), seed); }
using Seeds = ZrngconvSeeds32<start>;
/* Loads the words, never the index; words that would regenerate to all
** zeros are replaced by the seeding of a fixed constant. */
static int32_t zrng_state(void* p, const void* blob, int32_t len, int64_t mode) {
    State* st = static_cast<State*>(p);
    int32_t r = zrngconvLoad(p, ZRNGMT_STATE_BYTES, blob, len, mode);
    if (zrngmtDegenerate(st)) zrngmtInit2002(st, (uint32_t)ZRNGCONV_ZERO_STATE_SEED);
    return r;
}

}  // namespace mt32

void zrnfMT32(ZrngDescriptor* d, uint32_t) {
    const ZrngconvModule m = {mt32::kName, "2002 32-bit Mersenne Twister", 0x28AF, 2496, 32,
                              0xFFFFFFFFull, 0xFFFFFFFFull};
    zrngconvBegin<mt32::kName, sizeof(mt32::State), mt32::Seeds>(d, &m, mt32::zrng_state);
    zrngmtFillShared(&d->ops);
    Zrng32<mt32::draw>::fill(&d->ops);
    d->ops.double_crude = Zrng32<mt32::draw>::crude;
}
