/*
** Streams: generator choice by name and setting, seeds and stream numbers
** with their statuses and messages, the message gate, fresh seeds,
** rewinding and clones.
*/
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "rtest.h"
#include "zrdrand.h"

namespace {

using Streams = rtest::Env;

// Taken from the descriptor, whose name is narrow text; the copy in generator_name is wide and
// needs a wide comparison.
std::string shortName(const ZrandStream* s) { return s->descriptor->name; }

TEST_F(Streams, FreshStreamGetsDefaultGeneratorAndDrawnSeed) {
    ZrandStream* s = zrand_alloc_qov(pool);
    ASSERT_NE(s, nullptr);
    // The status set at allocation differs from 0, so a stream that was not initialised cannot be
    // mistaken for one whose initialisation succeeded.
    EXPECT_EQ(s->status, ZRNG_NOT_INITIALISED);
    EXPECT_EQ(s->ready, 0);
    EXPECT_EQ(zrand_init(s), 0u);
    EXPECT_EQ(shortName(s), "MTHYBRID");
    EXPECT_EQ(std::wstring(s->generator_name), L"MTHYBRID");
    EXPECT_EQ(s->marker, ZRAND_MARKER);
    EXPECT_NE(s->seed, 0u);
    // A drawn seed lies in 1 to 2^31 - 2, the range zrngi31 is held to below, although this
    // generator accepts requested seeds up to 2^32 - 1.
    EXPECT_LE(s->seed, 2147483646u);
    EXPECT_EQ(s->seed_used, s->seed);
    // For this generator the seed is hashed as 32 bits and then widened. SUBKEY64 uses the 64-bit
    // finaliser instead, as SeedSettingFixesDrawnSeeds checks.
    EXPECT_EQ(s->seed_hash, (uint64_t)zfmix32((uint32_t)s->seed));
    EXPECT_EQ(s->ready, 1);
    EXPECT_EQ(s->state_size, 2500);
    double u = s->uniform(s->state);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST_F(Streams, NullArgumentsAreRefused) {
    EXPECT_EQ(zrand_alloc_qov(nullptr), nullptr);
    EXPECT_EQ(zrand_init(nullptr), 0x803FC002u);
    EXPECT_EQ(zrand_rewind(nullptr), 0x803FC002u);
    EXPECT_EQ(zrand_seed(1, nullptr), 0x803FC002u);
    EXPECT_EQ(zrand_crude(nullptr), 0x803FC002u);
    ZrandClone c{};
    EXPECT_EQ(zrand_clone(&c, 1, nullptr), 0x803FC002u);
    EXPECT_EQ(zrand_clone_qov(pool, 1, nullptr), nullptr);
    // A count of 1 makes the very next allocation fail, which stands for a pool without memory; 0
    // ends the forced failure.
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(zrand_alloc_qov(pool), nullptr);
    qovh_pool_fail_after(pool, 0);
}

/* Every accepted name with the module it must choose. Names whose module
** is not linked in yet are skipped by the descriptor check below. */
struct NameCase {
    const char* asked;
    const char* chosen;
};
// Besides the modules' own names the table covers aliases (TF, TF4 and THREEFRY all give FRY4X64),
// lower case and surrounding blanks. A bare family name stands for one member: MT gives MT64, PCG
// gives PCG64I.
const NameCase kNames[] = {
    {"MTHYBRID", "MTHYBRID"}, {"MT1998", "MT1998"},   {"MT2002", "MT32"},
    {"MT32", "MT32"},         {"MT", "MT64"},         {"MT64", "MT64"},
    {"MH3", "MH3"},           {"XOR64", "XOR64"},     {"XOR128", "XOR128"},
    {"XOR1024", "XOR1024"},   {"XOR4096", "XOR4096"}, {"XORGENS", "XORGENS"},
    {"FRY2X32", "FRY2X32"},   {"THREEFRY2X32", "FRY2X32"},
    {"FRY2X64", "FRY2X64"},   {"THREEFRY2X64", "FRY2X64"}, {"TF2", "FRY2X64"},
    {"FRY4X64", "FRY4X64"},   {"THREEFRY4X64", "FRY4X64"}, {"THREEFRY", "FRY4X64"},
    {"TF", "FRY4X64"},        {"TF4", "FRY4X64"},     {"PCG", "PCG64I"},
    {"PCG64I", "PCG64I"},     {"PCG32I", "PCG32I"},   {"SUBKEY32", "SUBKEY32"},
    {"SUBKEY64", "SUBKEY64"}, {"RANUNI", "RANUNI"},   {" mt64 ", "MT64"},
    {"tf", "FRY4X64"},        {"pcg32i", "PCG32I"},   {"  subkey64", "SUBKEY64"},
};

TEST_F(Streams, EveryNameChoosesItsGenerator) {
    std::set<std::string> modules;
    for (const NameCase& c : kNames) {
        ZrandStream* s = stream(c.asked);
        EXPECT_EQ(zrand_init(s), 0u) << c.asked;
        EXPECT_EQ(shortName(s), c.chosen) << c.asked;
        EXPECT_EQ(s->descriptor->name_capacity, 16);
        EXPECT_EQ(s->descriptor->description_capacity, 64);
        // Once the choice is made, method points at the descriptor's own name and no longer at the
        // caller's text.
        EXPECT_EQ(s->method, (const void*)s->descriptor->name) << c.asked;
        EXPECT_EQ(s->state_size, s->descriptor->ops.blob_size()) << c.asked;
        // The state lives in the fixed area embedded in the stream, so a generator with a larger
        // state would write past the end of it.
        EXPECT_LE(s->state_size, ZRAND_STATE_AREA) << c.asked;
        EXPECT_EQ(s->uniform, s->descriptor->ops.double_default) << c.asked;
        EXPECT_EQ(s->ready, 1) << c.asked;
        modules.insert(c.chosen);
    }
    // The set folds aliases together, so this counts distinct modules, not rows of the table. A
    // new module needs a row there and a higher count here.
    EXPECT_EQ(modules.size(), 18u);   /* nineteen with the hardware generator */
}

TEST_F(Streams, HardwareNamesDependOnTheProcessor) {
    for (const char* name : {"RDRAND", "HARD", "hardware", "TRNG"}) {
        ZrandStream* s = stream(name);
        QovStatus st = zrand_init(s);
        // Both outcomes are checked, so the test holds on any processor. Without the instruction
        // the status tells of the refusal while the stream falls back to the default generator.
        if (IsRdRandAvailable()) {
            EXPECT_EQ(st, 0u) << name;
            EXPECT_EQ(shortName(s), "RDRAND");
            // The hardware source keeps no state of its own, yet uniform is still called with the
            // state pointer like that of the other generators.
            EXPECT_EQ(s->state_size, 0);
            double u = s->uniform(s->state);
            EXPECT_GT(u, 0.0);
            EXPECT_LT(u, 1.0);
        } else {
            EXPECT_EQ(st, ZRNG_NO_HARDWARE) << name;
            EXPECT_EQ(shortName(s), "MTHYBRID");
        }
    }
}

TEST_F(Streams, UnknownAndOverlongNamesFallBackToDefault) {
    // MTHYBRIDX must not match by its first eight letters. The sixteen-letter names leave no room
    // for a terminator in a 16-character name field; the last one still has sixteen letters after
    // its blanks are trimmed.
    for (const char* name : {"BOGUS", "MT65", "MTHYBRIDX", "ABCDEFGHIJKLMNOP", "Z",
                             "  MTHYBRIDMTHYBRID  "}) {
        ZrandStream* s = stream(name);
        EXPECT_EQ(zrand_init(s), ZRNG_UNKNOWN_NAME) << name;
        EXPECT_EQ(shortName(s), "MTHYBRID") << name;
        // A bad name is reported but not fatal: the stream is keyed with the default generator and
        // can be drawn from.
        EXPECT_EQ(s->ready, 1);
    }
    /* Fifteen characters is still a name; it just matches nothing. */
    ZrandStream* s = stream("ABCDEFGHIJKLMNO");
    EXPECT_EQ(zrand_init(s), ZRNG_UNKNOWN_NAME);
}

TEST_F(Streams, WideNamesAndTheSettingChoose) {
    ZrandStream* s = zrand_alloc_qov(pool);
    s->method = L"  Subkey32 ";
    // method is an untyped pointer, so the width must be declared before initialisation. Read as
    // narrow text, the wide name would end at its first zero byte.
    s->mode_bits = ZRAND_MODE_WIDE;
    EXPECT_EQ(zrand_init(s), 0u);
    EXPECT_EQ(shortName(s), "SUBKEY32");

    setText(L"OSENV.YXU_RNG_METHOD", L"RANUNI");
    // Allocation zero-fills the stream, so method is null and the name comes from the setting.
    ZrandStream* t = zrand_alloc_qov(pool);
    EXPECT_EQ(zrand_init(t), 0u);
    EXPECT_EQ(shortName(t), "RANUNI");
    EXPECT_EQ(t->mode_bits & ZRAND_MODE_EXPLICIT, 0);   /* from the setting: not announced */

    setText(L"OSENV.YXU_RNG_METHOD", L"NOSUCH");
    ZrandStream* u = zrand_alloc_qov(pool);
    EXPECT_EQ(zrand_init(u), ZRNG_UNKNOWN_NAME);
    EXPECT_EQ(shortName(u), "MTHYBRID");
}

TEST_F(Streams, ChoiceIsMadeOncePerName) {
    ZrandStream* s = stream("SUBKEY32");
    zrand_init(s);
    s->seed = 500;
    s->stream_number = 7;
    zrand_init(s);   /* same choice, re-initialised: the state restarts */
    EXPECT_EQ(shortName(s), "SUBKEY32");
    // The first SUBKEY32 draw is the seed minus the packed key, modulo 2^32. Stream 7 sits above
    // 21 thread bits, so the key is 7 * 2^21 = 14680064 and the draw is 4280287732. A state left
    // over from the first initialisation would not give this value.
    EXPECT_EQ(s->descriptor->ops.uint32(s->state), 500u - 7u * 2097152u);
    /* Pointing method at another name chooses again. */
    s->method = "RANUNI";
    // RANUNI has no streams, so the 7 is cleared before the switch.
    s->stream_number = 0;
    zrand_init(s);
    EXPECT_EQ(shortName(s), "RANUNI");
}

/* Seed requests: value asked for, seed that results (0 = a drawn one), warning. */
struct SeedCase {
    const char* method;
    double request;
    uint64_t seed;
    bool warned;
};

TEST_F(Streams, SeedRequestsAreMappedIntoRange) {
    // Seed warnings have level 3, below the default threshold of 4, and would not be logged
    // without this setting.
    setText(L"OSENV.YXU_RNG_MESSAGES", L"WARN");
    // The expected seed for the request 1.5: its mantissa 0.75 becomes 2 * 0.75 - 1 = 0.5, which
    // picks the middle of the range, floor(2147483647.5) = 2147483647.
    const double mid = std::floor(1 + 0.5 * (4294967295.0 - 2));
    const SeedCase cases[] = {
        {"MTHYBRID", 12345.0, 12345, false},
        {"MTHYBRID", 4294967295.0, 4294967295u, false},
        {"MTHYBRID", 1.5, (uint64_t)mid, true},
        {"MTHYBRID", 4294967296.0, 1, true},   /* mantissa 0.5: the bottom of the range */
        {"MTHYBRID", -3.0, 0, false},
        {"SUBKEY64", 1e18, 1000000000000000000ull, false},
    };
    // A whole number within the generator's range is taken unchanged, even 1e18, which lies above
    // 2^53. A fraction or a number too large is mapped into the range with a warning. A negative
    // request counts as none, so a seed is drawn without a warning. The status is 0 in all these
    // cases.
    for (const SeedCase& c : cases) {
        clearLines();
        ZrandStream* s = stream(c.method);
        s->seed_request = c.request;
        EXPECT_EQ(zrand_init(s), 0u) << c.request;
        if (c.seed != 0) EXPECT_EQ(s->seed, c.seed) << c.request;
        else EXPECT_NE(s->seed, 0u) << c.request;
        EXPECT_EQ(count(L"in place of the seed asked for", 3), c.warned ? 1 : 0) << c.request;
    }
}

TEST_F(Streams, SeedsAndStreamsGivenToGeneratorsWithoutThem) {
    setText(L"OSENV.YXU_RNG_MESSAGES", L"WARN");
    ZrandStream* r = stream("RANUNI");
    // The request field alone is enough to trigger the report; stream_number stays 0 here.
    r->stream_request = 3;
    EXPECT_EQ(zrand_init(r), ZRNG_STREAM_IGNORED);
    EXPECT_EQ(count(L"has no streams; the stream number 3 is ignored", 3), 1);
    if (IsRdRandAvailable()) {
        ZrandStream* h = stream("RDRAND");
        h->seed = 9;
        h->stream_number = 2;
        EXPECT_EQ(zrand_init(h), ZRNG_SEED_IGNORED);   /* the first status stays */
        EXPECT_EQ(count(L"takes no seed; the seed 9 is ignored", 3), 1);
    }
}

// The limits follow from the bits each number gets in the key: 10 stream bits and 21 thread bits
// for SUBKEY32, 20 stream bits for SUBKEY64, 32 stream bits for MTHYBRID. Each limit is the
// largest value that fits, such as 2^10 - 1 = 1023. The request field must also be a whole number
// that is not negative.
TEST_F(Streams, StreamNumbersOutOfRange) {
    struct Case {
        const char* method;
        uint64_t stream;
        uint64_t thread;
        double request;
        QovStatus status;
        const wchar_t* text;
    } cases[] = {
        {"SUBKEY32", 1023, 0, 0, 0, nullptr},
        {"SUBKEY32", 1024, 0, 0, ZRNG_STREAM_RANGE, L"The stream number 1024 is above the limit 1023"},
        {"SUBKEY64", 1048576, 0, 0, ZRNG_STREAM_RANGE, L"above the limit 1048575"},
        {"SUBKEY32", 0, 2097152, 0, ZRNG_STREAM_RANGE, L"above the limit 2097151"},
        {"MTHYBRID", 4294967295u, 0, 0, 0, nullptr},
        {"MTHYBRID", 4294967296u, 0, 0, ZRNG_STREAM_RANGE, L"above the limit 4294967295"},
        {"MTHYBRID", 0, 0, -1.0, ZRNG_STREAM_RANGE, L"cannot take the stream number -1"},
        {"MTHYBRID", 0, 0, 2.5, ZRNG_STREAM_RANGE, L"cannot take the stream number 2.5"},
    };
    for (const Case& c : cases) {
        clearLines();
        ZrandStream* s = stream(c.method);
        s->stream_number = c.stream;
        s->thread_number = c.thread;
        s->stream_request = c.request;
        EXPECT_EQ(zrand_init(s), c.status) << c.method << " " << c.stream;
        if (c.text != nullptr) {
            // These messages have level 4 and so pass the default gate; no message setting is
            // needed here.
            EXPECT_EQ(count(c.text, 4), 1) << c.method << " " << c.stream;
        } else {
            EXPECT_EQ(lines().size(), 0u);
            EXPECT_EQ(s->ready, 1);
        }
    }
}

/* A stream or thread number the packed key cannot hold is reported; the
** stream is still keyed with the bits that fit and ready, so it draws what
** the truncated key gives. The thread number is checked as well: unchecked,
** it would alias another stream without a word. */
TEST_F(Streams, NumbersBeyondThePackedKeyAreReportedAndTheKeyIsStillUsed) {
    // Each call advances the stream, so it gives the first draw only when called once after
    // initialisation.
    auto first = [](ZrandStream* s) { return s->descriptor->ops.uint32(s->state); };
    ZrandStream* a = stream("SUBKEY32");
    a->stream_number = 1;
    a->seed = 100;
    EXPECT_EQ(zrand_init(a), 0u);
    EXPECT_EQ(a->ready, 1);
    ZrandStream* b = stream("SUBKEY32");
    b->thread_number = 1u << 21;   /* packs to the key of stream 1 */
    b->seed = 100;
    clearLines();
    EXPECT_EQ(zrand_init(b), ZRNG_STREAM_RANGE);
    EXPECT_EQ(count(L"above the limit 2097151", 4), 1);
    EXPECT_EQ(b->ready, 1);
    ZrandStream* c = stream("SUBKEY32");
    c->stream_number = 2049;       /* 2049 << 21 wraps onto stream 1 in 32 bits */
    c->seed = 100;
    clearLines();
    EXPECT_EQ(zrand_init(c), ZRNG_STREAM_RANGE);
    EXPECT_EQ(count(L"The stream number 2049 is above the limit 1023", 4), 1);
    EXPECT_EQ(c->ready, 1);
    // With seed 100 and the key 2^21 of stream 1, the draw is 100 - 2097152 modulo 2^32 =
    // 4292870244. The other two streams must give the same value, because their keys truncate to
    // the same bits.
    const uint32_t wanted = first(a);
    EXPECT_EQ(first(b), wanted);
    EXPECT_EQ(first(c), wanted);
}

TEST_F(Streams, MessageGateThresholdsAndLimits) {
    /* Default: notes and warnings are below the threshold 4. */
    ZrandStream* s = stream("MT1998");
    s->seed = 5;
    zrand_init(s);
    EXPECT_EQ(count(L"Random numbers from"), 0);
    EXPECT_EQ(zrngmsg(4, ZRNG_MSG_STREAM_LIMIT, 5ull, 4ull, L"X"), 0u);
    EXPECT_EQ(count(L"The stream number 5 is above the limit 4", 4), 1);

    setText(L"OSENV.YXU_RNG_MESSAGES", L"NONE");
    clearLines();
    zrngmsg(4, ZRNG_MSG_STREAM_LIMIT, 5ull, 4ull, L"X");
    EXPECT_EQ(lines().size(), 0u);

    /* ALL: the level-1 filler messages pass as notes until the limit runs out. */
    setText(L"OSENV.YXU_RNG_MESSAGES", L"ALL");
    clearLines();
    // More messages than the default limit lets through, so the cut-off is reached inside the
    // loop. They are sent at level 1 but logged at level 2.
    for (int i = 0; i < 120; ++i) zrngmsg(1, ZRNG_MSG_FILLED, "G");
    EXPECT_EQ(count(L"Generator G described.", 2), 101);
    EXPECT_EQ(count(L"OSENV.YXU_RNG_NOTE_LIMIT"), 1);   /* the limit reached, once */

    // The new limit takes effect at once, and the 101 notes already logged do not count against
    // it.
    setLong(L"OSENV.YXU_RNG_NOTE_LIMIT", 3);
    clearLines();
    for (int i = 0; i < 10; ++i) zrngmsg(2, ZRNG_MSG_FILLED, "H");
    EXPECT_EQ(count(L"Generator H described."), 3);

    /* Severity raises levels 0 and 1 only. */
    setText(L"OSENV.YXU_RNG_MESSAGES", L"ERROR");
    // The value is written in lower case on purpose: settings are matched without regard to case.
    setText(L"OSENV.YXU_RNG_SEVERITY", L"error");
    clearLines();
    // Level 1 is raised to 4 and passes the ERROR threshold. Level 3 is not raised, stays below 4
    // and is dropped.
    zrngmsg(1, ZRNG_MSG_FILLED, "K");
    zrngmsg(3, ZRNG_MSG_FILLED, "L");
    EXPECT_EQ(count(L"Generator K described.", 4), 1);
    EXPECT_EQ(count(L"Generator L described."), 0);
}

TEST_F(Streams, ExplicitChoiceIsAnnouncedOnce) {
    setText(L"OSENV.YXU_RNG_MESSAGES", L"NOTE");
    ZrandStream* s = stream("MT1998");
    s->seed = 77;
    s->stream_number = 3;
    zrand_init(s);
    EXPECT_EQ(count(L"Random numbers from 1998 32-bit Mersenne Twister with the seed 77 (0x4D), "
                    L"stream 3 (0x3).", 2), 1);
    // The announcement is remembered in the stream's mode_bits, so neither this call nor the
    // reseeding with 78 repeats it, although the seed changes. A new stream announces again.
    zrand_init(s);
    zrand_seed(78, s);
    EXPECT_EQ(count(L"Random numbers from"), 1);
    ZrandStream* r = stream("RANUNI");   /* no description: announced by its name */
    zrand_init(r);
    EXPECT_EQ(count(L"Random numbers from RANUNI with the seed"), 1);
}

TEST_F(Streams, SeedSettingFixesDrawnSeeds) {
    setDouble(L"qovbug.RNGSEED", 42.0);
    EXPECT_EQ(zrngi31(), 42);
    EXPECT_EQ(zrngi64(), 42u);
    ZrandStream* s = stream("SUBKEY64");
    zrand_init(s);
    EXPECT_EQ(s->seed, 42u);
    EXPECT_EQ(s->seed_hash, zfmix64(42));
    // Zero lifts the fixed seed, and fresh seeds are drawn again.
    setDouble(L"qovbug.RNGSEED", 0.0);
    std::set<int32_t> seen;
    for (int i = 0; i < 4; ++i) {
        int32_t v = zrngi31();
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 2147483646);
        seen.insert(v);
        // Below 2^53 a seed converts to double and back without loss.
        EXPECT_LT(zrngi64(), 1ull << 53);
    }
    // Random draws may coincide, so the test asks for two different values among the four, not for
    // four.
    EXPECT_GT(seen.size(), 1u);
    EXPECT_NE(zrngt32(), 0u);
}

// For finite, nonzero x the magnitude of the result lies in [0.5, 1), so for positive x the
// expression 2m - 1 used below covers [0, 1).
double mantissa(double x) {
    int e = 0;
    return std::frexp(x, &e);
}

TEST_F(Streams, DoubleToIntegerMapping) {
    // Values that are not whole or exceed n map to floor(1 + (2m - 1)(n - 2)), m being the
    // mantissa. For n = 100, 101 has m = 101/128, so 1 + 0.578125 * 98 = 57.65625 gives 57. For
    // the largest n the span is capped at 2^53, where doubles still hold every integer. With n = 1
    // the formula alone would give floor(0.5) = 0, which means "draw a seed"; the result must be
    // 1.
    struct Case { uint64_t n; double x; double r; } cases[] = {
        {100, 7.0, 7.0},
        {100, 100.0, 100.0},
        {100, 0.0, 0.0},
        {100, -5.0, 0.0},
        {100, NAN, 0.0},
        {100, 1.5, std::floor(1 + 0.5 * 98)},
        {100, 101.0, std::floor(1 + (2 * (101.0 / 128) - 1) * 98)},
        {~0ull, 1e300, std::floor(1 + (2 * mantissa(1e300) - 1) * (9007199254740992.0 - 2))},
        {1, 3.0, 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(zrngd2i(c.n, c.x), c.r) << c.n << " " << c.x;
}

TEST_F(Streams, ClonesHaveTheirOwnStreamsAndState) {
    ZrandStream* p = stream("MTHYBRID");
    p->seed = 4242;
    zrand_init(p);
    std::vector<uint32_t> parentSeq;
    // The parent is moved on before cloning, so the clones are made from a state that is no longer
    // at its start.
    for (int i = 0; i < 8; ++i) parentSeq.push_back(p->descriptor->ops.uint32(p->state));

    ZrandClone* c1 = zrand_clone_qov(pool, 1, p);
    ZrandClone* c2 = zrand_clone_qov(pool, 2, p);
    // Same parent and same number as c1: the two must draw the same sequence from separate state
    // blocks.
    ZrandClone* c1b = zrand_clone_qov(pool, 1, p);
    ASSERT_TRUE(c1 && c2 && c1b);
    EXPECT_EQ(c1->stream_number, 1u);
    EXPECT_EQ(c2->stream_number, 2u);
    EXPECT_EQ(c1->seed, 4242u);
    EXPECT_NE(c1->state, p->state);
    // The descriptor is shared, not copied, and is embedded in the parent, so the parent must
    // outlive its clones.
    EXPECT_EQ(c1->descriptor, p->descriptor);
    EXPECT_EQ(c1->status, 0u);
    EXPECT_EQ(c1->ready, 1);
    auto draw = [](ZrandClone* c) { return c->uniform(c->state); };
    int same12 = 0;
    for (int i = 0; i < 64; ++i) {
        // The clones are drawn in turn, so a state block shared between two of them would break
        // the match of a and a2.
        double a = draw(c1), b = draw(c2), a2 = draw(c1b);
        EXPECT_EQ(a, a2);
        same12 += a == b;
    }
    // One chance tie in 64 pairs is tolerated; more would mean that the streams overlap.
    EXPECT_LT(same12, 2);
    /* The parent's own sequence is untouched by cloning. */
    zrand_rewind(p);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p->descriptor->ops.uint32(p->state), parentSeq[i]);

    /* A clone whose state block cannot be had is not made. */
    qovh_pool_fail_after(pool, 2);
    EXPECT_EQ(zrand_clone_qov(pool, 3, p), nullptr);
    qovh_pool_fail_after(pool, 0);
}

TEST_F(Streams, ReseedRewindAndCrude) {
    ZrandStream* s = stream("MT1998");
    s->seed = 99;
    s->stream_number = 4;
    zrand_init(s);
    double first = s->uniform(s->state);
    s->uniform(s->state);
    zrand_rewind(s);
    EXPECT_EQ(s->uniform(s->state), first);
    EXPECT_EQ(zrand_seed(99, s), 0u);
    // Reseeding clears the stream number. The seed is again 99, so the different draw below comes
    // from the lost stream key alone.
    EXPECT_EQ(s->stream_number, 0u);
    EXPECT_NE(s->uniform(s->state), first);   /* no key now */
    EXPECT_EQ(zrand_crude(s), 0u);
    EXPECT_EQ(s->uniform, s->descriptor->ops.double_crude);
    ZrandStream* k = stream("SUBKEY32");
    // The call still initialises the stream, so it can be drawn from with the ordinary conversion.
    zrand_crude(k);
    EXPECT_EQ(k->uniform, k->descriptor->ops.double_default);   /* no crude form */
}

}  // namespace
