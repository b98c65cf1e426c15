/*
** Tests of the set-up operations every generator module takes from the
** shared templates of zrngconv.h: one script of seeds, keys, thread
** numbers and a short state load run on each module, its results and the
** outputs after every step pinned per module.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rtest.h"
#include "zrngdesc.h"

namespace {

typedef void (*Filler)(ZrngDescriptor*, uint32_t);

struct OpsCase {
    Filler fill;
    const char* name;
    const char* results; /* the script's results, comma-separated */
    uint64_t digest;     /* of the three outputs drawn after every step */
};

/* Runs the script; appends the results to rc and returns the digest. */
uint64_t runScript(const ZrngOps& o, void* s, std::string* rc) {
    uint64_t h = 0xCBF29CE484222325ull;
    auto step = [&](int32_t r) {
        *rc += std::to_string(r) + ",";
        for (int i = 0; i < 3; ++i) h = (h ^ o.uint64(s)) * 0x100000001B3ull;
    };
    step(o.seed_32(s, 123456789u));
    step(o.seed_64(s, 0x0123456789ABCDEFull));
    step(o.seed_64(s, 0x1234567812345678ull)); /* halves equal: folds to 0 */
    step(o.seed_double(s, 987654.0));
    step(o.key_32(s, 77u));
    step(o.key_64(s, 0x100000000ull)); /* low word 0 */
    step(o.key_64(s, 0xABCDEF0123ull));
    step(o.key_double(s, -12345.0));
    step(o.key_double(s, std::nan("")));
    step(o.thread_32(s, 5u));
    step(o.thread_64(s, 0x700000000ull)); /* low word 0 */
    step(o.thread_64(s, 9u));
    const uint64_t zeros[1] = {0};
    step(o.state(s, zeros, 8, 0)); /* an all-zero word */
    step(o.seed_64(s, 42u));
    return h;
}

const OpsCase kCases[] = {
    {zrnfSUBKEY32, "SUBKEY32", "1,1,1,1,1,1,1,1,0,0,0,0,2,1,", 0xC3EE18F859BF33AAull},
    {zrnfSUBKEY64, "SUBKEY64", "1,1,1,1,1,1,1,1,0,0,0,0,2,1,", 0x24D752FED5677B83ull},
    {zrnfRANUNI, "RANUNI", "1,1,1,1,0,0,0,0,0,0,0,0,-1,1,", 0xAD18E65035C8BCB8ull},
    {zrnfMT1998, "MT1998", "2,1,1,1,2,1,1,1,0,2,1,1,4,1,", 0xAD7274184CF15A8Full},
    {zrnfMTHYBRID, "MTHYBRID", "2,1,1,1,2,1,1,1,0,2,1,1,4,1,", 0x36DBED66A8D02593ull},
    {zrnfMT32, "MT32", "2,1,1,1,2,1,1,1,0,2,1,1,4,1,", 0x7B2AF9DF64A71E91ull},
    {zrnfMT64, "MT64", "1,2,2,1,1,2,2,1,0,1,2,2,4,2,", 0x5B900B7B673DB048ull},
    {zrnfMH3, "MH3", "1,2,2,1,0,0,0,0,0,0,0,0,2,2,", 0xDB162B978AB2355Eull},
    {zrnfXOR64, "XOR64", "1,2,2,1,0,0,0,0,0,0,0,0,2,2,", 0x4C2EF1D87882E723ull},
    {zrnfXOR128, "XOR128", "1,2,2,1,0,0,0,0,0,0,0,0,4,2,", 0x7A69FD8B8F374960ull},
    {zrnfXOR1024, "XOR1024", "1,2,2,1,0,0,0,0,0,0,0,0,4,2,", 0x9608E3AA98F90324ull},
    {zrnfXOR4096, "XOR4096", "1,2,2,1,0,0,0,0,0,0,0,0,4,2,", 0xE8DC9F638F3C2781ull},
    {zrnfXORGENS, "XORGENS", "1,2,2,1,0,0,0,0,0,0,0,0,-1,2,", 0x2CE21012CD20EB1Eull},
    {zrnfFRY2X32, "FRY2X32", "2,1,1,1,2,1,1,1,0,2,1,1,2,1,", 0x3048DABC29CBFE9Cull},
    {zrnfFRY2X64, "FRY2X64", "1,2,2,1,1,2,2,1,0,1,2,2,4,2,", 0x511AA4C7277D7F7Full},
    {zrnfFRY4X64, "FRY4X64", "1,2,2,1,1,2,2,1,0,1,2,2,4,2,", 0x6E628277A5132C91ull},
    {zrnfPCG32I, "PCG32I", "2,1,1,1,2,1,1,1,0,0,0,0,2,1,", 0xB2C8AC3225C332B1ull},
    {zrnfPCG64I, "PCG64I", "1,2,2,1,1,2,2,1,0,0,0,0,2,2,", 0x4BF94D60461F2ACCull},
};

using SetupOps = rtest::Env;

TEST_F(SetupOps, SeedKeyThreadAndLoadResultsPerModule) {
    for (const OpsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ZrngDescriptor d{};
        c.fill(&d, 0);
        ASSERT_STREQ(d.name, c.name);
        std::vector<uint64_t> state((size_t)(d.ops.blob_size() + 7) / 8 + 1, 0);
        std::string rc;
        const uint64_t digest = runScript(d.ops, state.data(), &rc);
        EXPECT_EQ(rc, c.results);
        EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
    }
}

}  // namespace
