/*
** The direct mode's table file as its creator makes it: permission
** digits read as octal places, the directories above it made, an older
** file replaced only when asked (never a directory, a link removed
** rather than followed), and refusals given as statuses.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grid/cube/hdfs/hdfstable.h"

namespace {

namespace fs = std::filesystem;

// These tests run the real file calls in a scratch directory and check what is left on disk as
// well as the returned status. The first test needs no files and compares digits with modes from a
// table. The others share a fixture that empties the directory and sets a fixed umask, on which
// the expected default permission depends. Case tables are walked in loops, so a case must leave
// nothing that changes the next one.
TEST(HdfsPermission, DigitsAreOctalPlacesAndOthersAreRefused) {
    const struct {
        int32_t digits, mode;
    } cases[] = {{0, 0},    {750, 0750}, {644, 0644}, {777, 0777}, {7, 07},  {70, 070},
                 {780, -1}, {708, -1},   {800, -1},   {1000, -1},  {-1, -1}, {-750, -1}};
    for (const auto& c : cases) EXPECT_EQ(HdfsPermissionMode(c.digits), c.mode) << c.digits;
}

class HdfsFile : public ::testing::Test {
  protected:
    // The process id keeps two runs of the test program apart. Tests of one run share the path, so
    // SetUp clears it first.
    std::string dir = "/tmp/hdfsfile_" + std::to_string(getpid());
    mode_t oldMask = 0;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The umask belongs to the whole process, so the old one is kept and put back in TearDown.
        // Directories made under 027 get 0750, which still lets the owner create files in them.
        oldMask = umask(027);
    }
    void TearDown() override {
        umask(oldMask);
        fs::remove_all(dir);
    }
    // lstat looks at the link itself. A missing file gives 0, which matches none of the modes
    // expected below.
    static mode_t modeOf(const std::string& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // A file that cannot be opened also reads as "", so a check for an empty file needs a second
    // check that the file exists.
    static std::string text(const std::string& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_F(HdfsFile, ATableIsCreatedBelowNewDirectoriesWithItsPermission) {
    // Digits 0 give 0666 less 027, that is 0640. With 606 the umask alone would leave 0600, so
    // 0606 shows that fchmod set the mode afterwards.
    const struct {
        int32_t digits;
        mode_t mode; /* the umask of the fixture is 027 */
    } cases[] = {{0, 0640}, {606, 0606}, {400, 0400}, {751, 0751}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        // The doubled slash takes the path through the skip in makeParentDirectories, and each
        // case has its own q directory still to be made.
        const std::string path = dir + "/risk//q" + std::to_string(c.digits) + "/t.yxuhdat";
        int fd = -1;
        ASSERT_EQ(HdfsCreateTableFile(path.c_str(), false, c.digits, &fd), QOV_OK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "rows", 4), 4) << "open for writing whatever the permission";
        close(fd);
        EXPECT_EQ(modeOf(path), c.mode) << "digits are the exact permission, the umask only the default's";
        EXPECT_EQ(text(path), "rows");
    }
}

TEST_F(HdfsFile, AnExistingNameIsReplacedOnlyWhenAskedAndNeverThroughALinkOrADirectory) {
    const std::string target = dir + "/elsewhere";
    enum Kind { kFile, kLink, kDirectory, kParentIsFile };
    const struct {
        const char* what;
        Kind kind;
        bool replace;
        QovStatus st;
    } cases[] = {{"a file kept", kFile, false, HDFS_S_NOCREATE},
                 {"a file replaced", kFile, true, QOV_OK},
                 {"a link kept and not followed", kLink, false, HDFS_S_NOCREATE},
                 {"a link removed, its target untouched", kLink, true, QOV_OK},
                 {"a directory of the name", kDirectory, true, HDFS_S_NOCREATE},
                 {"a file where a directory belongs", kParentIsFile, true, HDFS_S_NOCREATE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir + "/t");
        fs::remove(target);
        std::ofstream(target) << "other";
        fs::create_directories(dir + "/t");
        std::string path = dir + "/t/table.yxuhdat";
        if (c.kind == kFile) std::ofstream(path) << "old";
        if (c.kind == kLink) fs::create_symlink(target, path);
        if (c.kind == kDirectory) fs::create_directories(path + "/inside");
        // Here mkdir meets an existing name that is no directory, and HdfsCreateTableFile reports
        // the failed parent as HDFS_S_NOCREATE.
        if (c.kind == kParentIsFile) {
            std::ofstream(dir + "/t/sub") << "x";
            path = dir + "/t/sub/table.yxuhdat";
        }
        int fd = -1;
        EXPECT_EQ(HdfsCreateTableFile(path.c_str(), c.replace, 0, &fd), c.st);
        EXPECT_EQ(fd >= 0, c.st == QOV_OK);
        if (fd >= 0) close(fd);
        EXPECT_EQ(text(target), "other") << "nothing written through a link";
        if (c.st == QOV_OK) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(text(path), "") << "a new, empty file";
        }
        if (c.kind == kFile && c.st != QOV_OK) {
            EXPECT_EQ(text(path), "old");
        }
        if (c.kind == kDirectory) {
            EXPECT_TRUE(fs::is_directory(path + "/inside"));
        }
    }
}

TEST_F(HdfsFile, BadDigitsOrNoPathCreateNothing) {
    const std::string path = dir + "/a/t.yxuhdat";
    // Starting from 7 proves that a refusal itself sets the descriptor to -1.
    int fd = 7;
    EXPECT_EQ(HdfsCreateTableFile(path.c_str(), false, 790, &fd), HDFS_S_FAILED);
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(fs::exists(dir + "/a")) << "no directory made for a refused table";
    EXPECT_EQ(HdfsCreateTableFile("", false, 0, &fd), HDFS_S_FAILED);
    EXPECT_EQ(HdfsCreateTableFile(nullptr, true, 0, &fd), HDFS_S_FAILED);
    EXPECT_EQ(makeParentDirectories(nullptr), HDFS_S_FAILED);
}

}  // namespace
