/*
** An input table of the store read by the data-set loader on a General
** and two Captains over the store's stand-in: blocks written compressed,
** enciphered and both are read back row for row, the key made once from
** the General's password file; a wrong password or none at all ends the
** load on every node with the same status, and no journal line shows
** the password.
*/
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/hdfsopen_test.h"
#include "grid/datasets/datasets.h"

namespace {

using namespace hdfstest;

constexpr int32_t kType = 10;

// storeTable() lays a table into the store's directories and load() runs the loader on every node,
// each a thread with its own state and pool, and collects what they saw. The tests call
// captainsOn() first, since load() sizes its results by the number of Captains.
struct InputGrid : OpenGrid {
    std::string pwdFile = tmpName("pwd");
    void TearDown() override {
        // The result is ignored, as some tests never write the file.
        unlink(pwdFile.c_str());
        OpenGrid::TearDown();
    }
    /* Table name: blocks (host, flags, first row, rows) of the fixture table, keyed with password. */
    void storeTable(const std::string& name,
                    const std::vector<std::tuple<std::string, int32_t, int64_t, int64_t>>& blocks,
                    const char* password) {
        HdfsCodec codec;
        codec.key = hdfst::keyOf(password);
        // The codec is opened for both flags whatever the blocks need, so a password is given even
        // for tables without an enciphered block.
        ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
        std::string manifest = "rowwidth 36\n";
        // Files are numbered through the whole table, not per host: the second block is blk_in1
        // wherever it lies.
        int32_t b = 0;
        for (const auto& [host, flags, from, n] : blocks) {
            hdfst::Table t(flags);
            const std::vector<uint8_t> all = hdfst::Table::rows(from + n);
            std::vector<uint8_t> bytes;
            ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, all.data() + from * 36, n, 3, &codec, &bytes),
                      QOV_OK);
            const std::string file = "blk_in" + std::to_string(b++);
            std::ofstream(root + "/nodes/" + host + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // The listing keeps the size the block has now, so a test that empties the file later
            // leaves a listing that still promises the block.
            manifest += "block " + std::to_string(bytes.size()) + " " + host + " " + file + "\n";
        }
        HdfsCodecClose(&codec);
        const fs::path path = root + "/names/" + name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << manifest;
    }
    struct Read {
        std::vector<QovStatus> st;
        // Iterating the map gives block order, whichever Captain delivered a block and whenever
        // its thread finished.
        std::map<int64_t, std::vector<uint8_t>> rows; /* by block number, from every Captain */
        std::vector<int32_t> columns, widths;         /* per node */
    };
    Read load(const std::string& name) {
        Read out;
        std::mutex m;
        // One entry per Captain and a last one, at index captains, for the General. The -1 stands
        // until a node has reported.
        out.columns.assign(static_cast<size_t>(captains) + 1, -1);
        out.widths.assign(static_cast<size_t>(captains) + 1, -1);
        auto node = [&](int32_t r) {
            NodeState ns{};
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            ns.ownRank = r;
            ns.generalRank = captains;
            ns.captains = captains;
            ns.isGeneral = r == captains ? 1 : 0;
            ns.taskJnl = ns.isGeneral != 0 ? k.h->defaultJournal : nullptr;
            DSController* ctl = QovDSCtrlOf(&ns);
            const int32_t pair[2] = {5, 0};
            QovStatus st = QovDSTypeSetActive(ctl, kType, 5, 0, 1, 1, pair);
            // Only the General passes the table's name; the Captains pass null and depend on the
            // exchange within the call. Each step runs only after the one before succeeded, but
            // every node still goes on to the reporting and release below.
            if (st == QOV_OK) st = QovDSTypeVarsLoad(&ns, ctl, kType, 0, ns.isGeneral != 0 ? name.c_str() : nullptr);
            DSReadData* rd = nullptr;
            if (st == QOV_OK) st = QovDSTypeDataLoad(&ns, ctl, kType, 0, &rd);
            {
                // The nodes run at the same time and write into one result.
                std::lock_guard<std::mutex> l(m);
                int32_t count = 0;
                QovDSTypeGetReadVars(ctl, kType, 0, &count);
                out.columns[static_cast<size_t>(r)] = count;
                out.widths[static_cast<size_t>(r)] = static_cast<int32_t>(QovDSTypeGetLineLength(ctl, kType, 0));
                // The rows are copied out here because the release and the pool's end below take
                // the originals away. After a failed load rd may be null, and then the node adds
                // nothing.
                for (int32_t b = 0; rd != nullptr && ns.isGeneral == 0 && b < rd->blockCount; ++b)
                    out.rows[rd->blocks[b].number].assign(rd->blocks[b].data,
                                                          rd->blocks[b].data + rd->blocks[b].length);
            }
            // The data set gives its memory back to the node's pool, so it has to be released
            // before the pool is destroyed.
            QovDSReleaseReadData(ctl, QovDSInstance(ctl, kType, 0));
            ns.base.pool->destroy(ns.base.pool);
            return st;
        };
        out.st = cqtest::run(grid, node, [&] { return node(captains); });
        return out;
    }
};

TEST_F(InputGrid, CompressedAndEncipheredBlocksReadBackRowForRowWithTheGeneralsPassword) {
    captainsOn(2);
    storeTable("risk/positions",
               {{"cap0", HDFS_FLAG_COMPRESSED, 0, 10},
                {"cap1", HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 10, 25},
                {"cap0", HDFS_FLAG_ENCRYPTED, 35, 7},
                {"cap1", 0, 42, 3}},
               "open sesame");
    std::ofstream(pwdFile) << "open sesame\n";
    // The variable has to be set before load(), and env stays in scope until the reading is done.
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", pwdFile.c_str());
    const Read got = load("risk/positions");
    for (QovStatus st : got.st) EXPECT_EQ(st, QOV_OK);
    // cap0 holds blocks 0 and 2, cap1 blocks 1 and 3. Joined by number they give 10 + 25 + 7 + 3 =
    // 45 rows; joined Captain by Captain they would be out of order.
    std::vector<uint8_t> all;
    for (const auto& [number, rows] : got.rows) all.insert(all.end(), rows.begin(), rows.end());
    ASSERT_EQ(got.rows.size(), 4u);
    EXPECT_EQ(all, hdfst::Table::rows(45)) << "every block's rows, none taken as raw bytes";
    // The last index is the General, which has no block of its own and still must know the 3
    // columns and the width of 36.
    for (size_t r = 0; r < got.columns.size(); ++r) {
        EXPECT_EQ(got.columns[r], 3) << "node " << r;
        EXPECT_EQ(got.widths[r], 36) << "node " << r;
    }
    EXPECT_EQ(journalText().find(L"open sesame"), std::wstring::npos);
}

/* The columns come from each Captain's first block: enciphered ones give them as plain and compressed ones do. */
TEST_F(InputGrid, CaptainsWhoseFirstBlocksAreEncipheredGiveTheTablesColumns) {
    captainsOn(2);
    storeTable("risk/sealed",
               {{"cap0", HDFS_FLAG_ENCRYPTED, 0, 1}, {"cap1", HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 1, 2}},
               "open sesame");
    std::ofstream(pwdFile) << "open sesame\n";
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", pwdFile.c_str());
    // Neither Captain has a plain or merely compressed block to take the columns from, so a header
    // left enciphered would show in the counts below.
    const Read got = load("risk/sealed");
    for (QovStatus st : got.st) EXPECT_EQ(st, QOV_OK);
    std::vector<uint8_t> all;
    for (const auto& [number, rows] : got.rows) all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_EQ(all, hdfst::Table::rows(3));
    for (size_t r = 0; r < got.columns.size(); ++r) {
        EXPECT_EQ(got.columns[r], 3) << "node " << r;
        EXPECT_EQ(got.widths[r], 36) << "node " << r;
    }
}

TEST_F(InputGrid, AWrongOrMissingPasswordEndsTheLoadOnEveryNodeWithOneStatus) {
    captainsOn(2);
    // The table is stored once and read by all four cases, so only the password setting differs
    // between them.
    storeTable("risk/secret", {{"cap0", HDFS_FLAG_ENCRYPTED, 0, 5}, {"cap1", HDFS_FLAG_ENCRYPTED, 5, 5}}, "right");
    struct Case {
        const char* what;
        const char* file; /* null: no variable */
        QovStatus st;
    } cases[] = {{"a wrong password", "tr0ub4dor\n", HDFS_S_CHECKSUM},
                 {"no password file named", nullptr, HDFS_S_PWDEMPTY},
                 {"an empty first line", "\nright\n", HDFS_S_PWDEMPTY},
                 {"a letter after the first line", "right\nx\n", HDFS_S_PWDTRAIL}};
    // In the last two cases the right password is in the file, once on the second line and once
    // followed by another line, and is refused both times: the first line alone counts and nothing
    // but its end may follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a file named, the one from the case before stays on disk, so it is the unset
        // variable alone that is tested.
        if (c.file != nullptr) std::ofstream(pwdFile) << c.file;
        hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", c.file != nullptr ? pwdFile.c_str() : nullptr);
        const Read got = load("risk/secret");
        for (QovStatus st : got.st) EXPECT_EQ(st, c.st);
        EXPECT_TRUE(got.rows.empty());
    }
    // The journal is taken once after the loop and so covers all the cases.
    const std::wstring j = journalText();
    EXPECT_NE(j.find(L"does not decipher to its checksum"), std::wstring::npos) << "the General names the cause";
    EXPECT_EQ(j.find(L"tr0ub4dor"), std::wstring::npos) << "no password in a journal";
}

TEST_F(InputGrid, ABlockThatCannotBeMappedEndsTheLoadOnEveryNodeWithItsStatus) {
    captainsOn(2);
    storeTable("risk/lost", {{"cap0", 0, 0, 6}, {"cap1", HDFS_FLAG_COMPRESSED, 6, 4}, {"cap0", 0, 10, 5}}, "unused");
    /* the listing still names it, its file on cap1 is emptied: nothing to map */
    std::ofstream(root + "/nodes/cap1/blk_in1", std::ios::trunc);
    const Read got = load("risk/lost");
    // Two Captains and the General: the nodes without the lost block must report its status too.
    ASSERT_EQ(got.st.size(), 3u);
    for (QovStatus st : got.st) EXPECT_EQ(st, HDFS_S_FAILED);
    // cap0 could map both of its blocks, 6 + 5 rows, and still must not deliver them.
    EXPECT_TRUE(got.rows.empty()) << "no node keeps the rows of a table with a block lost";
    const std::wstring j = journalText();
    EXPECT_NE(j.find(L"could not be read or written"), std::wstring::npos) << "the General names the cause";
    EXPECT_NE(j.find(L"risk/lost"), std::wstring::npos) << "and the table";
}

/*
** In the direct mode the table is one file of slots under the mounted
** directory: the General lists its slots from the file itself, slot i to
** Captain i mod 2, and each Captain maps its slots from that file.
*/
TEST_F(InputGrid, ADirectModeTableIsListedFromItsFileAndEachSlotReadBackRowForRow) {
    captainsOn(2);
    // The directory lies beside root, not in it, so the test removes it itself at the end.
    const std::string mount = root + "_mount";
    fs::create_directories(mount + "/risk");
    HdfsCodec codec;
    codec.key = hdfst::keyOf("open sesame");
    ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
    const struct {
        int32_t flags;
        int64_t from, n;
    } slots[] = {{HDFS_FLAG_COMPRESSED, 0, 10},
                 {HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 10, 25},
                 {HDFS_FLAG_ENCRYPTED, 35, 7},
                 {0, 42, 3}};
    std::string file;
    for (const auto& slot : slots) {
        hdfst::Table t(slot.flags);
        const std::vector<uint8_t> all = hdfst::Table::rows(slot.from + slot.n);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_DIRECT, all.data() + slot.from * 36, slot.n, 3, &codec, &bytes),
                  QOV_OK);
        // A slot is 8192 bytes here, and a longer block would run into the next one.
        ASSERT_LE(bytes.size(), 8192u);
        /* every slot but the last is whole */
        if (&slot != &slots[3]) bytes.resize(8192, 0);
        file.append(bytes.begin(), bytes.end());
    }
    HdfsCodecClose(&codec);
    // The file carries an ending that the name given to load() leaves out.
    std::ofstream(mount + "/risk/direct.yxuhdat", std::ios::binary) << file;
    std::ofstream(pwdFile) << "open sesame\n";
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", pwdFile.c_str());
    // This variable names the mounted directory and leads the loader there; no listing is written
    // for this table. It also holds for the second load below.
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", mount.c_str());
    const Read got = load("risk/direct");
    for (QovStatus st : got.st) EXPECT_EQ(st, QOV_OK);
    ASSERT_EQ(got.rows.size(), 4u);
    std::vector<uint8_t> all;
    for (const auto& [number, rows] : got.rows) all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_EQ(all, hdfst::Table::rows(45));
    for (size_t r = 0; r < got.columns.size(); ++r) EXPECT_EQ(got.columns[r], 3) << "node " << r;

    /* a table without a file fails alike on every node */
    const Read none = load("risk/none");
    // Which status it is stays open: all nodes are compared with the last one, and the next check
    // rules out that they agree on success.
    for (QovStatus st : none.st) EXPECT_EQ(st, none.st.back());
    EXPECT_NE(none.st.back(), QOV_OK);
    EXPECT_TRUE(none.rows.empty());
    fs::remove_all(mount);
}

}  // namespace
