/*
** A table the host wrote in a YXUHDAT library under the mounted directory
** is a direct-mode table of the store: the grid's listing deals its slots
** and its decoder gives every row back, plain or compressed and
** enciphered with the key of the same password.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "host/tables/tables_test_util.h"

namespace {

namespace fs = std::filesystem;

struct HostTable : tabt::Fixture {
    QOVHandle* previous = Exported_QOVHandle;
    std::string dir = "/tmp/hdfshosttable_" + std::to_string(getpid());
    void SetUp() override {
        tabt::Fixture::SetUp();
        Exported_QOVHandle = k.h;
        fs::remove_all(dir);
        fs::create_directories(dir + "/risk");
    }
    void TearDown() override {
        fs::remove_all(dir);
        Exported_QOVHandle = previous;
        tabt::Fixture::TearDown();
    }
};

TEST_F(HostTable, TheGridsDirectListingAndDecoderReadEveryRowOfAHostsBlockTable) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    const std::string pwd = dir + "/pwd";
    std::ofstream(pwd) << "shared sesame\n";
    hdfst::Env var("QOVMPI_YXUHDAT_PASSWORD_FILE", pwd.c_str());
    const std::string lib = dir + "/risk";
    constexpr int32_t kRows = 200000; /* more than one plain slot */
    std::vector<tabt::Row> rows;
    for (int32_t r = 0; r < kRows; ++r) rows.push_back(tabt::Row{"K" + std::to_string(r % 97), double(r), "n"});
    for (const char* options : {"", "COMPRESS=YES ENCRYPT=YES"}) {
        SCOPED_TRACE(options);
        XoStatus st = xhlasn2("HDP", "YXUHDAT ", lib.c_str(), static_cast<int32_t>(lib.size()), 0, options);
        ASSERT_TRUE(st == XO_OK || st == XO_S_ASSIGNED);
        ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "POS", rows));

        int64_t blockSize = 0;
        std::vector<HdfsDirectBlock> blocks;
        ASSERT_EQ(HdfsDirectBlockList("risk/pos", 8, 2, &blockSize, &blocks), QOV_OK);
        /* plain, the rows take several slots; compressed, fewer */
        ASSERT_GE(blocks.size(), *options == 0 ? 2u : 1u);
        std::ifstream f(lib + "/pos.yxuhdat", std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
        HdfsCodec codec;
        codec.key = hdfst::keyOf("shared sesame");
        ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
        int64_t next = 0;
        for (size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b].captain, static_cast<int32_t>(b % 2));
            HdfsBlockRows got;
            ASSERT_EQ(HdfsDecodeBlock(file.data() + blocks[b].start, blocks[b].end - blocks[b].start + 1,
                                      HDFS_LAYOUT_DIRECT, &codec, &got),
                      QOV_OK)
                << "block " << b;
            EXPECT_EQ(got.header.flags, *options != 0 ? HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED : 0);
            /* the SEQ column, found by name in the block's own header */
            int32_t at = got.header.columnsAt, seq = -1;
            for (int32_t c = 0; c < got.header.columnCount; ++c) {
                HdfsColumnView v{};
                ASSERT_EQ(HdfsNextColumn(got.headerBytes.data(), &got.header, &at, &v), QOV_OK);
                if (hdfst::textAt(v.name, v.nameBytes) == "SEQ") seq = v.offset;
            }
            ASSERT_GE(seq, 0);
            for (int64_t r = 0; r < got.rowCount; ++r, ++next) {
                double x = -1;
                memcpy(&x, got.rows + r * got.header.rowLength + seq, 8);
                ASSERT_EQ(x, static_cast<double>(next)) << "row " << next;
            }
        }
        EXPECT_EQ(next, kRows);
        HdfsCodecClose(&codec);
    }
}

}  // namespace
