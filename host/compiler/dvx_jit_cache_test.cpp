/*
** The native-code cache on disk. Each compile runs in a process of its own
** (a death test's child), as a later run of a program would: a process
** keeps the code it has made and asks the cache only for code it has not.
** The child's exit code says what it saw: 1 the value the interpreter
** gives, 2 the entry read (its line in the compile journal), 4 an entry
** passed over (its note).
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvx_testkit.h"

namespace {

namespace fs = std::filesystem;
using dvxt::bits;
using dvxt::Fixture;

/* A method no other test compiles, so no process has its code before the cache does. */
const char* const kProgram =
    "method cacheprobe; x = 0; do i = 1 to 40; x = x + exp(-i * 0.03125) * 7.25 / i; end; endmethod;";

/* The lines of a journal as narrow text. */
std::vector<std::string> lines(QOVJournal* j) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < j->lineCount(j); ++i) {
        int32_t level = 0;
        const QOVChar* t = nullptr;
        int64_t len = 0;
        if (j->lineAt(j, i, &level, &t, &len) != QOV_OK) continue;
        std::string s;
        for (int64_t k = 0; k < len; ++k) s += char(t[k]);
        out.push_back(s);
    }
    return out;
}

bool any(const std::vector<std::string>& ls, const char* part) {
    for (const std::string& l : ls)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

/* x of the program: by the interpreter, or by native code with the cache setting given ("" leaves it unset),
** the entries read named in the compile journal when log is set. */
double value(int32_t backEnd, const std::string& cache, std::vector<std::string>* journal = nullptr, bool log = false) {
    Fixture f(1, backEnd);
    if (f.c == nullptr) return -1;
    if (!cache.empty()) qovh_set_text(f.k.h, "OSENV.DORVEX_JIT_CACHE", cache.c_str());
    qovh_set_text(f.k.h, "OSENV.DORVEX_JIT_CACHE_LOG", log ? "1" : "0");
    if (f.compile(kProgram) != QOV_OK || f.run("cacheprobe") != QOV_OK) return -1;
    if (journal != nullptr) *journal = lines(f.api->compileJournal(f.c));
    return f.num("x");
}

/*
** The child's compile and what it saw, as its exit code: 1, 2 and 4 as
** above, 8 the cache noted off. Without log the entries read are not
** named: the journal then holds no line of the cache's but its notes.
*/
[[noreturn]] void compileInChild(const std::string& cache, double want, bool log = true) {
    std::vector<std::string> journal;
    const double got = value(1, cache, &journal, log);
    int code = bits(got) == bits(want) ? 1 : 0;
    if (any(journal, "read from the cache entry")) code |= 2;
    if (any(journal, "is passed over and the code compiled anew")) code |= 4;
    if (any(journal, "The native-code cache is off")) code |= 8;
    _exit(code);
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".dvxo") out.push_back(e.path());
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

/* The entry's checksum made again over what follows its 40-byte header (FNV-1a, 64 bits). */
void reseal(std::string& entry) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 40; i < entry.size(); ++i) {
        h ^= static_cast<unsigned char>(entry[i]);
        h *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; ++i) entry[32 + size_t(i)] = char((h >> (8 * i)) & 0xFF);
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class NativeCache : public testing::Test {
  protected:
    fs::path top = fs::temp_directory_path() / ("dvxcache-" + std::to_string(getpid()));
    fs::path dir = top / "made" / "here";
    double want = 0;
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        fs::remove_all(top);
        fs::create_directories(top);
        want = value(0, "");
        ASSERT_GT(want, 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(top, ec);
    }
};

/*
** The first compile keeps one entry in folders it makes 0700; the next one
** reads it and gives the same bits. An entry that is damaged, cut short or
** made by other settings of the code generator is passed over with a note,
** never linked, and made anew, which the compile after reads again.
*/
TEST_F(NativeCache, ALaterCompileReadsTheEntryAndOneDamagedOrMadeOtherwiseIsPassedOverAndMadeAnew) {
    EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1), "");
    ASSERT_EQ(entries(dir).size(), 1u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir.parent_path()), 0700u);
    EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1 | 2), "");
    EXPECT_EXIT(compileInChild(dir.string(), want, false), testing::ExitedWithCode(1), "");

    const fs::path entry = entries(dir).front();
    const std::string good = slurp(entry);
    ASSERT_GT(good.size(), 48u);
    struct Spoil {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() - 9] = char(~flipped[good.size() - 9]);
    std::string otherSettings = good;
    otherSettings[40 + 3] = 'X'; /* "LLVX ..." */
    reseal(otherSettings);
    std::string otherMagic = good;
    otherMagic[7] = '9';
    const Spoil spoilt[] = {{"a byte of its code changed", flipped},
                            {"cut short", good.substr(0, good.size() / 2)},
                            {"empty", ""},
                            {"another format", otherMagic},
                            {"made by other settings", otherSettings}};
    for (const Spoil& s : spoilt) {
        SCOPED_TRACE(s.what);
        spit(entry, s.bytes);
        EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1 | 4), "");
        EXPECT_EQ(slurp(entry), good);
        EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1 | 2), "");
    }
}

/*
** No entry is read or kept where the setting turns the cache off, nor in a
** folder others may write to (noted); the code is compiled and runs either
** way.
*/
TEST_F(NativeCache, NoEntryIsKeptWhenTheCacheIsOffOrItsFolderIsWritableByOthers) {
    EXPECT_EXIT(compileInChild("off", want), testing::ExitedWithCode(1), "");
    EXPECT_FALSE(fs::exists(fs::current_path() / "off"));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1 | 8), "");
    EXPECT_TRUE(entries(dir).empty());
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EXIT(compileInChild(dir.string(), want), testing::ExitedWithCode(1), "");
    EXPECT_EQ(entries(dir).size(), 1u);
}

}  // namespace
