/*
** The native-code cache seen from a run: through quvirel on copies of the
** bond portfolio example sharing one cache folder, the first run compiles
** the methods and keeps their code; a later run reads it, and names the
** entry read in its log only when the program sets the DEBUG option.
*/
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bond-portfolio/bondrun_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

TEST(BondPortfolioNativeCache, ASecondRunReadsTheKeptCodeAndNamesTheEntryInItsDebugLog) {
    const std::string tag = std::to_string(getpid());
    const fs::path cache = fs::temp_directory_path() / ("bondjit-cache-" + tag);
    const fs::path work = fs::temp_directory_path() / ("bondjit-" + tag);
    fs::remove_all(cache);
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all, fs::perm_options::replace);
    const std::string env = "DORVEX_JIT=1 DORVEX_JIT_CACHE='" + cache.string() + "' DORVEX_JIT_CACHE_LOG=0";
    const std::string hitText = "read from the cache entry ";
    const struct Case {
        const char* what;
        bool debug; /* the program sets OPTIONS DEBUG */
        bool named; /* its log names the entry read */
    } cases[] = {
        {"the first run, with DEBUG: it compiles, nothing is read", true, false},
        {"a later run without DEBUG: its log is as without the cache", false, false},
        {"a later run with DEBUG: the entry read is named", true, true},
    };
    std::string entry;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int w = k.debug
                          ? runExample(work, env, "LIBRARY risk '.';", "OPTIONS DEBUG='jit';\nLIBRARY risk '.';", true)
                          : runExample(work, env, "", "", true);
        const std::string log = slurp(work / "run.log");
        ASSERT_TRUE(WIFEXITED(w)) << log;
        ASSERT_EQ(WEXITSTATUS(w), 0) << log;
        if (entry.empty())
            for (const fs::directory_entry& f : fs::directory_iterator(cache))
                if (f.path().extension() == ".dvxo") entry = f.path().stem().string();
        ASSERT_FALSE(entry.empty()) << "the first run keeps its code in the cache folder";
        const size_t at = log.find(hitText);
        if (!k.named) {
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << log;
        /* the line names the entry the first run made, and the line reaches the log, not only the terminal */
        EXPECT_EQ(log.substr(at + hitText.size(), entry.size()), entry) << log;
        EXPECT_NE(log.find("Native code of "), std::string::npos) << log;
    }
    fs::remove_all(work);
    fs::remove_all(cache);
}

}  // namespace
