/*
** The folder of a file to be written: made with its missing parents, of
** mode 0777 less the umask; a folder that cannot be made is named with the
** system's reason.
*/
#include "zfolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    const char* file;   /* the file to be written, below the test's folder */
    int32_t error;      /* what zmkfolderof answers */
    const char* failed; /* the folder it names, below the test's folder */
    const char* made;   /* a folder that is there afterwards */
};

TEST(FolderOfAFile, IsMadeWithItsParentsOrNamedWithTheReason) {
    const fs::path dir = fs::temp_directory_path() / ("zfolder-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "there");
    std::ofstream(dir / "plain") << "x";
    const Case cases[] = {
        {"a folder that is there", "there/files", 0, "", "there"},
        {"one missing folder", "cube/files", 0, "", "cube"},
        {"missing parents", "a/b/c/files", 0, "", "a/b/c"},
        {"a doubled slash", "d//e/files", 0, "", "d/e"},
        {"a folder below a plain file", "plain/sub/files", ENOTDIR, "plain", ""},
        {"a plain file as the folder", "plain/files", ENOTDIR, "plain", ""},
    };
    const mode_t mask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.file).string();
        char failed[512] = "unchanged";
        EXPECT_EQ(zmkfolderof(path.c_str(), -1, failed, sizeof failed), c.error);
        EXPECT_EQ(std::string(failed), *c.failed != '\0' ? (dir / c.failed).string() : std::string());
        if (*c.made == '\0') continue;
        EXPECT_TRUE(fs::is_directory(dir / c.made));
        if (std::string(c.made) != "there") {
            EXPECT_EQ(fs::status(dir / c.made).permissions() & fs::perms::all,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        }
    }
    umask(mask);
    /* a name without a folder needs none; the length is honoured */
    EXPECT_EQ(zmkfolderof("files", -1, nullptr, 0), 0);
    const std::string cut = (dir / "f/g").string() + "/ignored";
    EXPECT_EQ(zmkfolderof(cut.c_str(), static_cast<int32_t>(cut.size() - 8), nullptr, 0), 0);
    EXPECT_TRUE(fs::is_directory(dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "f/g"));
    fs::remove_all(dir);
}

}  // namespace
