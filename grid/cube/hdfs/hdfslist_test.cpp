/*
** The block list of a direct-mode table: slots of the first header's
** block size dealt to the Captains in turn, 8 MiB without a signature,
** and files whose block size would divide by zero or loop refused.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grid/cube/hdfs/hdfstable_test.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory named by the process id, so that two runs at once do not
// meet. It is cleared before the test as well as after it, in case an earlier run was cut short.
struct DirectList : ::testing::Test {
    std::string dir = "/tmp/hdfslist_" + std::to_string(getpid());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    /* A file of size bytes; with a signature its header gives blockSize at 40. */
    void file(const std::string& name, int64_t size, bool signature, int64_t blockSize) {
        // A whole fixed header, zero but for the signature and the block size, the two things the
        // listing looks at.
        std::vector<uint8_t> head(96, 0);
        if (signature) memcpy(head.data(), "YXUHDAT ", 8);
        memcpy(head.data() + 40, &blockSize, 8);
        {
            // The inner block closes the stream, and so writes its bytes out, before resize_file
            // sets the length.
            std::ofstream f(dir + "/" + name, std::ios::binary);
            // A file shorter than the header gets only its first bytes; a longer one is brought to
            // its size by resize_file, which fills up with zeros.
            f.write(reinterpret_cast<const char*>(head.data()),
                    static_cast<std::streamsize>(std::min<int64_t>(size, 96)));
        }
        fs::resize_file(dir + "/" + name, static_cast<uintmax_t>(size));
    }
};

// Ends are inclusive and the last slot is cut at the file's end: 10240 bytes in slots of 4096 give
// three, the last from 8192 to 10239. With two Captains slot 2 is Captain 0's again.
TEST_F(DirectList, SlotsOfTheHeadersBlockSizeGoToTheCaptainsInTurn) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    struct Case {
        const char* what;
        int64_t size;
        bool signature;
        int64_t header;
        int32_t captains;
        int64_t blockSize; /* expected */
        std::vector<HdfsDirectBlock> blocks;
    } cases[] = {
        {"two and a half slots, three Captains",
         10240,
         true,
         4096,
         3,
         4096,
         {{0, 4095, 0}, {4096, 8191, 1}, {8192, 10239, 2}}},
        {"four whole slots, two Captains",
         4 * 8192,
         true,
         8192,
         2,
         8192,
         {{0, 8191, 0}, {8192, 16383, 1}, {16384, 24575, 0}, {24576, 32767, 1}}},
        {"no signature: 8 MiB blocks",
         0x800000 + 100,
         false,
         4096,
         2,
         0x800000,
         {{0, 0x7FFFFF, 0}, {0x800000, 0x800000 + 99, 1}}},
        {"an empty table", 0, true, 0, 2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file("t.yxuhdat", c.size, c.signature, c.header);
        // Starts at -1 so that the 0 expected for an empty table has to be written by the call.
        int64_t bs = -1;
        std::vector<HdfsDirectBlock> got;
        ASSERT_EQ(HdfsDirectBlockList("t", 1, c.captains, &bs, &got), QOV_OK);
        EXPECT_EQ(bs, c.blockSize);
        ASSERT_EQ(got.size(), c.blocks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.blocks[i].start) << i;
            EXPECT_EQ(got[i].end, c.blocks[i].end) << i;
            EXPECT_EQ(got[i].captain, c.blocks[i].captain) << i;
        }
    }
}

/*
** A text table's file carries no suffix and may be shorter than a header:
** the reader's name finds it, yet a block table of the same name wins.
*/
TEST_F(DirectList, ATextTableIsListedFromTheFileOfItsOwnNameUnlessABlockTableHasIt) {
    // HdfsDirectTableFile tries the suffixed path first and the bare name only if no regular file
    // is there, so both.yxuhdat wins over both.
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    struct Case {
        const char* what;
        const char* text; /* the text table's file, "" none */
        int64_t textSize;
        const char* block; /* the block table's file, "" none */
        const char* listed;
        std::vector<HdfsDirectBlock> blocks;
    } cases[] = {
        {"a short text table", "lines.csv", 40, "", "lines.csv", {{0, 39, 0}}},
        {"a text table of two slots",
         "big.csv",
         0x800000 + 7,
         "",
         "big.csv",
         {{0, 0x7FFFFF, 0}, {0x800000, 0x800000 + 6, 1}}},
        {"a block table beside it", "both", 40, "both.yxuhdat", "both.yxuhdat", {{0, 8191, 0}, {8192, 12287, 1}}},
        {"no file: the block table's path", "", 0, "", "none.yxuhdat", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text[0] != 0) file(c.text, c.textSize, false, 0);
        if (c.block[0] != 0) file(c.block, 12288, true, 8192);
        const char* name = c.text[0] != 0 ? c.text : "none";
        std::string path;
        ASSERT_EQ(HdfsDirectTableFile(dir.c_str(), name, static_cast<int32_t>(strlen(name)), &path), QOV_OK);
        EXPECT_EQ(path, dir + "/" + c.listed);
        int64_t bs = -1;
        std::vector<HdfsDirectBlock> got;
        const QovStatus st = HdfsDirectBlockList(name, static_cast<int32_t>(strlen(name)), 2, &bs, &got);
        // With no file at all the path still comes back with QOV_OK; the refusal comes from the
        // listing, whose open fails.
        EXPECT_EQ(st, c.blocks.empty() ? HDFS_S_FAILED : QOV_OK);
        ASSERT_EQ(got.size(), c.blocks.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.blocks[i].start) << i;
            EXPECT_EQ(got[i].end, c.blocks[i].end) << i;
            EXPECT_EQ(got[i].captain, c.blocks[i].captain) << i;
        }
    }
}

TEST_F(DirectList, ABlockSizeThatWouldDivideByZeroOrLoopAndUnreadableFilesAreRefused) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    // Each value fails at least one of two tests, not less than the fixed part of 96 and a
    // multiple of 4096. 0 and -4096 are multiples but too small, 5000 and the huge odd number are
    // large enough but no multiples, and 95 fails both.
    for (int64_t bad : {int64_t{0}, int64_t{-4096}, int64_t{95}, int64_t{5000}, int64_t{1} << 62 | 1}) {
        file("t.yxuhdat", 12288, true, bad);
        int64_t bs = 0;
        std::vector<HdfsDirectBlock> got;
        EXPECT_EQ(HdfsDirectBlockList("t", 1, 2, &bs, &got), HDFS_S_FAILED) << bad;
        EXPECT_TRUE(got.empty());
    }
    // The signature is there, but pread gets 50 bytes of the 96, so the block size is not even
    // looked at.
    file("short.yxuhdat", 50, true, 4096);
    struct Case {
        const char* what;
        const char* name;
        int32_t captains;
    } cases[] = {{"a file shorter than a header", "short", 2},
                 {"no such table", "none", 2},
                 {"a name leaving the directory", "../t", 2},
                 {"no Captain", "t", 0}};
    // A good table again, so the cases with ../t and with no Captain fail by the name and the
    // count, not by the file.
    file("t.yxuhdat", 8192, true, 4096);
    for (const Case& c : cases) {
        int64_t bs = 0;
        std::vector<HdfsDirectBlock> got;
        EXPECT_EQ(HdfsDirectBlockList(c.name, static_cast<int32_t>(strlen(c.name)), c.captains, &bs, &got),
                  HDFS_S_FAILED)
            << c.what;
    }
    // t.yxuhdat is still a good table; only the missing prefix variable makes the listing fail.
    hdfst::Env off("QOVMPI_MAPRHDFSPREFIX", nullptr);
    int64_t bs = 0;
    std::vector<HdfsDirectBlock> got;
    EXPECT_EQ(HdfsDirectBlockList("t", 1, 2, &bs, &got), HDFS_S_FAILED) << "the helpers' mode lists through request 2";
}

}  // namespace
