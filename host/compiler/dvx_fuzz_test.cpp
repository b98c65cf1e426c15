/*
** Robustness of the front end and code generation: thousands of mutated
** method texts each either compile or fail with a status and a located
** error; none crashes. Mutations are drawn from a fixed seed.
*/
#include <cstdint>
#include <string>
#include <vector>

#include "dvx_impl.h"
#include "dvx_testkit.h"

namespace {

// Starting texts for the mutations. The tests pick them in rotation by i % 6, so 3000 rounds give
// each seed 500 mutated forms. The second test also compiles them unmutated, so a new seed has to
// be valid as it stands.
const char* const kSeeds[] = {
    "method m kind=pricing; _value_ = exp(-r * t) * 100 + 1; endmethod;",
    "method a; beginblock init; n = 0; endblock; beginblock main;\n"
    "  do i = 1 to 10 by 2 while (n < 100); n = n + i ** 2; end; endblock; endmethod;",
    "function f(x, y $ 4) $ 8; if x > 1 then return ('big' || y); else return (y); endfunc;\n"
    "method b; length s $ 8; s = f(2, 'ab'); select (s); when ('bigab') k = 1; otherwise k = 2; end; endmethod;",
    "array w[3] (1, 2, 3); method c; t = 0; do i = 1 to 3; t = t + w[i]; end;\n"
    "  if t in (6, 7) and not missing(t) then u = substr(cats(t, 'x'), 1, 2); endmethod;",
    "subroutine s(a, b); b = a * 2; endsub; method d; call s(3, z); do until (z > 20); z = z + 1; end; endmethod;",
    "method _trace_on_;  call setop('PRINTALL'); endmethod; method e; runmethod _trace_on_; x = .A; endmethod;",
};

const char kAlphabet[] = ";=()[]{},.'$*+-/<>|^ \n\tabcxyzIFTHENDOWHILEND0123456789_#";
const char* const kWords[] = {"if ", "then ", "else ", "do ", "end;", "method ", "endmethod;", "select;",
                              "when (1) ", "otherwise ", "array ", "length ", "return ", "leave;",
                              "function ", "endfunc;", "'", "/*", "*/", "(", ")", ";", "**", "||", "."};

// Linear congruential generator with 64 bits of state that wrap modulo 2^64. Shifting by 33 keeps
// the top 31 bits. A fixed starting state gives the same sequence of draws, so a failing text can
// be produced again.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
    // An empty range gives 0 rather than a division by zero, and draws nothing from the generator.
    size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};

std::string mutate(std::string t, Rng& rng) {
    int32_t edits = 1 + int32_t(rng.below(4));
    // Later edits work on the text left by earlier ones, so both the length and the position are
    // taken afresh in each pass. The position may equal the length, which lets an insertion land
    // at the very end.
    for (int32_t k = 0; k < edits; ++k) {
        size_t at = rng.below(t.size() + 1);
        switch (rng.below(6)) {
            case 0: if (!t.empty() && at < t.size()) t.erase(at, 1 + rng.below(3)); break;
            // The size less one leaves out the terminating zero of the alphabet, so no zero byte
            // is inserted here.
            case 1: t.insert(at, 1, kAlphabet[rng.below(sizeof kAlphabet - 1)]); break;
            case 2: t.insert(at, kWords[rng.below(sizeof kWords / sizeof kWords[0])]); break;
            // Cuts the text at the chosen position, which may leave it empty.
            case 3: t.resize(at); break;
            case 4: if (at < t.size()) t[at] = kAlphabet[rng.below(sizeof kAlphabet - 1)]; break;
            default: {
                // Copies up to 19 characters of the text into itself. A start equal to the length
                // is valid for substr and gives an empty piece.
                size_t from = rng.below(t.size() + 1);
                size_t len = rng.below(20);
                t.insert(at, t.substr(from, len));
                break;
            }
        }
    }
    return t;
}

/* A compiler object for a text on a back end (0 the interpreter, 1 native code), compiled. */
struct Compiled {
    // Declared first and so destroyed last: the kernel outlives the release of the extension in
    // the destructor.
    qovt::Kernel  k;
    ExtensionRec* ext = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler*  c = nullptr;
    QovStatus     status = QOV_S_FAILED;
    Compiled(const std::string& text, int32_t backEnd, QOVJournal* quiet) {
        // The back end is chosen through this kernel's own option, set before the extension is
        // loaded. Two objects with different back ends can therefore exist side by side.
        qovh_set_text(k.h, "OSENV.DORVEX_JIT", backEnd == 0 ? "0" : "1");
        ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        api = reinterpret_cast<DorvexExt*>(ext)->api;
        DvxCreateParams p{};
        p.slotCount = 1;
        p.compileJournal = quiet;
        c = api->create(ext, &p, nullptr);
        // The stages run in a fixed order, and each needs the success of the one before. The
        // status kept is that of the first stage that fails, which is what the two back ends are
        // compared on.
        status = api->pushText(c, text.data(), int64_t(text.size()));
        if (status == QOV_OK) status = api->parse(c);
        if (status == QOV_OK) status = api->allocate(c);
        if (status == QOV_OK) status = api->generate(c, nullptr, 0, 0);
    }
    ~Compiled() {
        // The compiler goes before the extension that created it, since its destroy call is
        // reached through the extension's api.
        api->destroy(c);
        k.h->qovExtensionRelease(k.h, ext);
    }
    // A copy would destroy the same compiler and release the same extension a second time.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    /* Runs every method's main block with the slot asked to stop, so that each run ends at its
    ** first pass back: the statuses, then the bits of every numeric variable. */
    std::vector<uint64_t> runAll() {
        std::vector<uint64_t> out;
        DvxExec* e = api->slotHandle(c, 0);
        api->stopRuns(e, 1);
        for (DvxMethod* m = api->firstMethod(c); m != nullptr; m = api->nextMethod(c, m))
            out.push_back(api->run(e, m, DVX_BLOCK_MAIN));
        for (const auto& s : reinterpret_cast<dvx::Compiler*>(c)->symbols) {
            // Aliases are left out, and so are arrays and character variables: what is compared is
            // plain numeric storage.
            if (s->type != 'n' || s->shape != 'v' || s->alias != nullptr) continue;
            double* v = api->numAddress(reinterpret_cast<DvxSymbol*>(s.get()), e);
            // Bits rather than values are compared, because a NaN is unequal to itself as a double
            // while its bit pattern still has to match.
            if (v != nullptr) out.push_back(dvxt::bits(*v));
        }
        return out;
    }
};

TEST(DorvexFuzz, MutatedTextsBehaveAlikeOnBothBackEnds) {
    qovt::Kernel k;
    QOVJournal* quiet = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"fuzz", &quiet), QOV_OK);
    // The other test starts from the same state and takes the seeds in the same order, so both
    // work on the same 3000 texts.
    Rng rng{20240601};
    int32_t compiled = 0, blocks = 0, native = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        std::string text = mutate(kSeeds[size_t(i) % (sizeof kSeeds / sizeof kSeeds[0])], rng);
        Compiled interp(text, 0, quiet), nat(text, 1, quiet);
        ASSERT_EQ(interp.status, nat.status) << text;
        if (nat.status != QOV_OK) continue;
        ++compiled;
        for (DvxMethod* m = nat.api->firstMethod(nat.c); m != nullptr; m = nat.api->nextMethod(nat.c, m)) {
            // A negative answer is counted neither as a block nor as native code; 1 counts as
            // both. The final comparison of the two counts thus fails as soon as one main block is
            // not native.
            int32_t b = nat.api->nativeCode(m, DVX_BLOCK_MAIN);
            blocks += b >= 0 ? 1 : 0;
            native += b == 1 ? 1 : 0;
        }
        EXPECT_EQ(interp.runAll(), nat.runAll()) << text;
        quiet->empty(quiet);
    }
    // Lower bounds that keep the test from passing emptily, as it would if nearly every mutation
    // failed to compile.
    EXPECT_GT(compiled, 50);
    EXPECT_GT(blocks, 50);
    EXPECT_EQ(native, blocks);  /* every main block of every program as native code */
    quiet->destroy(quiet);
}

TEST(DorvexFuzz, MutatedTextsCompileOrFailWithALocatedStatus) {
    qovt::Kernel k;
    ExtensionRec* ext = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
    ASSERT_NE(ext, nullptr);
    const DvxApi* api = reinterpret_cast<DorvexExt*>(ext)->api;
    QOVJournal* quiet = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"fuzz", &quiet), QOV_OK);
    // The unmutated seeds must compile first, so that failures in the loop below come from the
    // mutations.
    for (const char* seed : kSeeds) {
        dvxt::Fixture f;
        ASSERT_EQ(f.compile(seed), QOV_OK) << seed << " " << f.lastError();
    }
    Rng rng{20240601};
    int32_t compiled = 0, failed = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        std::string text = mutate(kSeeds[size_t(i) % (sizeof kSeeds / sizeof kSeeds[0])], rng);
        DvxCreateParams p{};
        p.slotCount = 1;
        p.compileJournal = quiet;
        DvxCompiler* c = api->create(ext, &p, nullptr);
        ASSERT_NE(c, nullptr);
        QovStatus st = api->pushText(c, text.data(), int64_t(text.size()));
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
        if (st == QOV_OK) {
            ++compiled;
        } else {
            ++failed;
            // A broken text may end only in one of these two statuses; another one, such as a
            // failure of the compiler itself, fails the test with the text printed.
            EXPECT_TRUE(st == DVX_S_SYNTAX || st == DVX_S_SEMANTIC) << std::hex << st << "\n" << text;
            int32_t line = 0, col = 0;
            char msg[256];
            ASSERT_EQ(api->lastError(c, &line, &col, msg, sizeof msg), QOV_OK) << text;
            EXPECT_GE(line, 1) << text;
            EXPECT_GE(col, 1) << text;
            EXPECT_NE(msg[0], 0) << text;
        }
        api->destroy(c);
        quiet->empty(quiet);
    }
    /* the mutations reach both outcomes */
    EXPECT_GT(compiled, 50);
    EXPECT_GT(failed, 1000);
    quiet->destroy(quiet);
    k.h->qovExtensionRelease(k.h, ext);
}

}  // namespace
