/*
** The writer on a General and two Captains of threads in the direct
** mode: tables written plain, compressed, enciphered and both, in calls
** of uneven sizes, read back slot by slot row for row; set-up failures
** end the call on every node with one status and no node left waiting.
*/
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/hdfs/hdfswriter_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/merge/cqgrid_test.h"

namespace {

namespace fs = std::filesystem;
// Runs the table writer on a simulated grid of two Captains and a head, then decodes the file it
// leaves and compares rows and statuses. The fixture lends each test an empty directory and an
// installed grid; its write hands one lambda for the Captains and one for the head to cqtest::run,
// and its readBack walks the slots of the finished file. The two are tied by blockSize, which the
// head's lambda takes from its descriptor, so a read has to follow a write. Two tests script the
// nodes by hand, because there the order between the Captains or the moment of the key set-up
// matters.
constexpr int32_t kCaptains = 2;

struct WriterGrid : hdfst::Bound {
    cqtest::Grid grid;
    // The process id keeps test processes that run side by side out of each other's files. SetUp
    // still empties the directory first, since an earlier run that broke off may have left one
    // under the same id.
    std::string dir = "/tmp/hdfswriter_" + std::to_string(getpid());
    hdfst::Table t;
    void SetUp() override {
        hdfst::Bound::SetUp();
        fs::remove_all(dir);
        fs::create_directories(dir);
        cqtest::install(grid, kCaptains);
    }
    void TearDown() override {
        // The grid is a member and ends with this object, so the globals are cleared here and not
        // left over for the next test.
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        fs::remove_all(dir);
        hdfst::Bound::TearDown();
    }
    // The row length and the column count follow hdfst::Table, 36 bytes in three columns. The
    // block size of 1000 is only what is asked for: the first test expects 4096 in the head's
    // descriptor after the write.
    HdfsTableDescriptor descriptor(const char* name, uint32_t options) {
        HdfsTableDescriptor d{};
        d.name = name;
        d.nameLength = static_cast<int32_t>(strlen(name));
        d.rowLength = 36;
        d.blockSize = 1000;
        d.options = options;
        d.columns = t.cols;
        d.columnCount = 3;
        d.allColumns = 1;
        return d;
    }
    /*
    ** Every node writes: Captain c its rows [from[c], from[c] + calls...) in calls of the given row
    ** counts (0: a call without rows), then the finishing call; the head its first and serving calls.
    */
    std::vector<QovStatus> write(const HdfsTableDescriptor& proto, const std::vector<std::vector<int64_t>>& calls,
                                 const std::vector<uint8_t>& key = {}) {
        // One descriptor per node, the head's last at index kCaptains. Only the head's copy gets
        // the key, so an enciphered table that reads back whole shows that the Captains got theirs
        // through the writer.
        std::vector<HdfsTableDescriptor> ds(kCaptains + 1, proto);
        if (!key.empty()) {
            ds[kCaptains].key = key.data();
            ds[kCaptains].keyLength = static_cast<int32_t>(key.size());
        }
        int64_t total = 0;
        for (const auto& c : calls)
            for (int64_t n : c) total += n;
        const std::vector<uint8_t> all = hdfst::Table::rows(total);
        // The Captains write adjoining stretches of one row sequence: each start is the sum of the
        // calls of the Captains before it. With {7, 250, 1, 113} and {0, 400} the first starts at
        // row 0 and the second at 371, and the total is 771.
        std::vector<int64_t> from(kCaptains, 0);
        for (int32_t c = 1; c < kCaptains; ++c)
            for (int64_t n : calls[static_cast<size_t>(c - 1)]) from[static_cast<size_t>(c)] += n;
        for (int32_t c = 1; c < kCaptains; ++c) from[static_cast<size_t>(c)] += from[static_cast<size_t>(c - 1)];
        auto captain = [&](int32_t r) {
            HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
            int64_t at = from[static_cast<size_t>(r)];
            QovStatus first = QOV_OK, st = QOV_OK;
            const std::vector<int64_t>& mine = calls[static_cast<size_t>(r)];
            for (size_t i = 0; i < mine.size(); ++i) {
                // A count of 0 passes null and length 0, the same arguments as the finishing call.
                // The cases put such a count first only, where it has to set up the writer and not
                // end it: {0, 400} must still deliver its 400 rows.
                st = WriteHDFSData(&d, mine[i] > 0 ? all.data() + at * 36 : nullptr, mine[i] * 36, k.h->defaultJournal);
                at += mine[i];
                if (i == 0) first = st;
                if (st != QOV_OK) break;
            }
            /* the finishing call comes after a failure too: the head hears from every Captain once */
            const QovStatus end = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            // The status of the finishing call counts only when the calls before it went well;
            // otherwise the earlier failure is the one the test gets to see.
            if (first == QOV_OK && st == QOV_OK) st = end;
            HdfsWriterRelease(&d);
            return st;
        };
        auto head = [&] {
            HdfsTableDescriptor& d = ds[kCaptains];
            QovStatus st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            // Taken before the release and on failure too, so that readBack steps by the size the
            // writer settled on and not by the 1000 of the proto.
            blockSize = d.blockSize;
            HdfsWriterRelease(&d);
            return st;
        };
        return cqtest::run(grid, captain, head);
    }
    int64_t blockSize = 0;
    /* The rows of every slot of the table file, slots ordered by their first row. */
    std::vector<uint8_t> readBack(const std::string& path, const std::vector<uint8_t>& key, int64_t* slots) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
        HdfsCodec codec;
        codec.key = key;
        // The compressed flag is passed for plain tables as well, so one reader serves the four
        // kinds; the enciphered flag depends on the key alone.
        EXPECT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | (key.empty() ? 0 : HDFS_FLAG_ENCRYPTED)), QOV_OK);
        std::vector<std::vector<uint8_t>> blocks;
        *slots = 0;
        // Slots lie blockSize apart and the last may be shorter: at 4096, a file of 10000 bytes
        // has slots at 0, 4096 and 8192, the last with 1808 bytes. A blockSize of 0, as before a
        // write, must not enter the loop, which would then never advance.
        for (int64_t at = 0; blockSize > 0 && at < static_cast<int64_t>(file.size()); at += blockSize, ++*slots) {
            const int64_t n = std::min<int64_t>(blockSize, static_cast<int64_t>(file.size()) - at);
            HdfsBlockRows rows;
            const QovStatus st = HdfsDecodeBlock(file.data() + at, n, HDFS_LAYOUT_DIRECT, &codec, &rows);
            EXPECT_EQ(st, QOV_OK) << "slot at " << at;
            if (st != QOV_OK) break;
            EXPECT_EQ(rows.header.blockSize, blockSize);
            EXPECT_GT(rows.rowCount, 0) << "no slot is written empty";
            // The rows are copied out because the decoded block lasts for one turn of the loop
            // only.
            blocks.emplace_back(rows.rows, rows.rows + rows.rowCount * 36);
        }
        HdfsCodecClose(&codec);
        // The file may hold the slots of the two Captains in either order, so they are put in row
        // order before the comparison. The first 8 bytes of a row are read as a double that grows
        // with the row number; memcpy avoids an unaligned read.
        std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
            double x = 0, y = 0;
            memcpy(&x, a.data(), 8);
            memcpy(&y, b.data(), 8);
            return x < y;
        });
        std::vector<uint8_t> out;
        for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

TEST_F(WriterGrid, EveryKindOfTableReadsBackRowForRowFromItsSlots) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    const std::vector<uint8_t> key = hdfst::keyOf("open sesame");
    struct Case {
        const char* what;
        uint32_t options;
        std::vector<std::vector<int64_t>> calls; /* per Captain */
    } cases[] = {
        {"plain, uneven calls", 0, {{7, 250, 1, 113}, {0, 400}}},
        {"compressed", HDFS_OPT_COMPRESS, {{300, 3, 2000}, {9}}},
        {"enciphered", HDFS_OPT_ENCRYPT, {{111, 222}, {0, 5, 333}}},
        {"compressed and enciphered", HDFS_OPT_COMPRESS | HDFS_OPT_ENCRYPT, {{1500}, {2, 700}}},
        {"one Captain without rows", 0, {{0}, {260}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool secret = (c.options & HDFS_OPT_ENCRYPT) != 0;
        // The cases share one table name, so each after the first finds the file of the one before
        // and needs the replace option.
        HdfsTableDescriptor d = descriptor("risk/table", c.options | HDFS_OPT_REPLACE);
        const std::vector<QovStatus> st = write(d, c.calls, secret ? key : std::vector<uint8_t>{});
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(blockSize, 4096) << "1000 bytes and the header, a page";
        int64_t total = 0;
        for (const auto& calls : c.calls)
            for (int64_t n : calls) total += n;
        int64_t slots = 0;
        const std::vector<uint8_t> rows =
            readBack(dir + "/risk/table.yxuhdat", secret ? key : std::vector<uint8_t>{}, &slots);
        EXPECT_EQ(rows, hdfst::Table::rows(total));
        // In the last case 260 rows of 36 bytes make 9360 bytes; a slot of 4096 holds 113 rows at
        // the very most, so at least three slots are needed.
        EXPECT_GT(slots, kCaptains) << "the rows took several slots";
    }
}

TEST_F(WriterGrid, ASetUpFailureEndsTheCallOnEveryNodeWithOneStatus) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    struct Case {
        const char* what;
        const char* name;
        uint32_t options;
        QovStatus st;
    } cases[] = {
        {"a name leaving the mounted directory", "../escape", 0, HDFS_S_FAILED},
        {"enciphering asked without a key or a password", "risk/secret", HDFS_OPT_ENCRYPT, HDFS_S_PWDEMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both Captains bring rows, so a node that got past the failed set-up would have something
        // to write and a status of its own to show.
        const std::vector<QovStatus> st = write(descriptor(c.name, c.options), {{10}, {10}});
        for (QovStatus s : st) EXPECT_EQ(s, c.st);
        // An empty file is accepted, one with content is not. The size is asked only after the
        // existence check, as file_size throws for a missing file.
        EXPECT_FALSE(fs::exists(dir + "/risk/secret.yxuhdat") && fs::file_size(dir + "/risk/secret.yxuhdat") > 0)
            << "no rows written plain";
    }
    // The prefix is dir, so "../escape" would land beside it, in its parent.
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape.yxuhdat"));
}

TEST_F(WriterGrid, ACaptainThatCannotWriteItsRowsTellsTheHeadItIsDone) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    HdfsTableDescriptor d = descriptor("risk/bad", 0);
    // The bad encoding goes into the proto and so to every node, yet only the Captains are
    // expected to fail on it. The second Captain meets it after a call without rows, the first in
    // its very first call.
    d.encoding = -1;
    const std::vector<QovStatus> st = write(d, {{10}, {0, 10}});
    EXPECT_EQ(st[0], HDFS_S_BADDESC);
    EXPECT_EQ(st[1], HDFS_S_BADDESC);
    EXPECT_EQ(st[kCaptains], QOV_OK) << "the head served to the end";
}

}  // namespace

namespace {

/*
** A Captain whose appending call fails tells the head once that it is
** done, and its finishing call tells it no more: the head keeps serving
** the other Captain, which writes its blocks only after the first has
** ended both calls.
*/
TEST_F(WriterGrid, AFailedAppendingCallCountsOnceSoTheHeadServesTheOtherCaptainToItsEnd) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    const HdfsTableDescriptor proto = descriptor("risk/late", HDFS_OPT_REPLACE);
    std::vector<HdfsTableDescriptor> ds(kCaptains + 1, proto);
    const std::vector<uint8_t> rows = hdfst::Table::rows(400);
    std::mutex m;
    std::condition_variable cv;
    bool firstDone = false;
    // Entries 0 and 1 belong to the first Captain, 2 and 3 to the second. Each thread writes only
    // its own, so they need no lock; they are read after the run.
    std::vector<QovStatus> calls(4, QOV_OK);
    auto captain = [&](int32_t r) {
        HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
        QOVJournal* j = k.h->defaultJournal;
        QovStatus st = QOV_OK;
        if (r == 0) {
            // These ten rows are accepted before the failure and have to be in the file at the
            // end; the other Captain adds rows 10 to 399, which makes the 400 compared below.
            st = WriteHDFSData(&d, rows.data(), 10 * 36, j);
            calls[0] = WriteHDFSData(&d, rows.data(), 36 + 5, j); /* not whole rows */
            calls[1] = WriteHDFSData(&d, nullptr, 0, j);
            {
                // The flag changes under the mutex, so the waiting Captain cannot miss the change
                // between testing it and going to sleep.
                std::lock_guard<std::mutex> l(m);
                firstDone = true;
            }
            cv.notify_all();
        } else {
            // This first call comes before the wait, so that this Captain's share in the set-up is
            // not held up behind the first Captain's calls.
            st = WriteHDFSData(&d, nullptr, 0, j);
            std::unique_lock<std::mutex> l(m);
            // The predicate covers a notification that came before the wait. The limit of 20
            // seconds lets the test go on, should the first Captain never finish.
            cv.wait_for(l, std::chrono::seconds(20), [&] { return firstDone; });
            l.unlock();
            calls[2] = WriteHDFSData(&d, rows.data() + 10 * 36, 390 * 36, j);
            calls[3] = WriteHDFSData(&d, nullptr, 0, j);
        }
        HdfsWriterRelease(&d);
        return st;
    };
    auto head = [&] {
        HdfsTableDescriptor& d = ds[kCaptains];
        QovStatus st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
        if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
        blockSize = d.blockSize;
        HdfsWriterRelease(&d);
        return st;
    };
    for (QovStatus st : cqtest::run(grid, captain, head)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(calls[0], HDFS_S_BADDESC);
    EXPECT_EQ(calls[1], HDFS_S_BADDESC) << "the call after the failure repeats it";
    EXPECT_EQ(calls[2], QOV_OK);
    EXPECT_EQ(calls[3], QOV_OK);
    int64_t slots = 0;
    const std::vector<uint8_t> back = readBack(dir + "/risk/late.yxuhdat", {}, &slots);
    EXPECT_EQ(back, rows) << "the rows taken before the failure were written too";
}

}  // namespace

/*
** SetupHDFSEncrypt after SetupHDFSData, on every node: the key of the
** head's password file reaches every node and marks the table
** enciphered; the writes after it use that key (the file read once, on
** the head: a file changed after the set-up changes nothing). Asked
** enciphered without a password, every node fails alike; without a writer
** state the call fails.
*/
TEST_F(WriterGrid, SetupHDFSEncryptAgreesTheHeadsKeyOnEveryNodeBeforeTheWrites) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", dir.c_str());
    const std::string pwd = dir + "/pwd";
    // The file ends in a newline while the expected key is made from the bare words, so the line
    // end must not enter the key.
    std::ofstream(pwd) << "open sesame\n";
    hdfst::Env var("QOVMPI_YXUHDAT_PASSWORD_FILE", pwd.c_str());
    const std::vector<uint8_t> key = hdfst::keyOf("open sesame");
    HdfsTableDescriptor none = descriptor("risk/none", 0);
    // Neither call has a writer state to work on: this descriptor never went through
    // SetupHDFSData, and the other is null.
    EXPECT_EQ(SetupHDFSEncrypt(&none), HDFS_S_BADDESC);
    EXPECT_EQ(SetupHDFSEncrypt(nullptr), HDFS_S_BADDESC);

    std::vector<HdfsTableDescriptor> ds(kCaptains + 1, descriptor("risk/agreed", HDFS_OPT_REPLACE));
    std::vector<std::vector<uint8_t>> keys(kCaptains + 1);
    const std::vector<uint8_t> all = hdfst::Table::rows(300);
    auto node = [&](int32_t r, bool head) {
        HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
        QovStatus st = SetupHDFSData(&d, static_cast<GridFunctionSlots*>(gridstuff)->commWorld);
        if (st == QOV_OK) st = SetupHDFSEncrypt(&d);
        // The key is copied while the state still exists; the release at the end of the lambda
        // comes before the comparison.
        if (st == QOV_OK) keys[static_cast<size_t>(r)] = d.state->codec.key;
        // Without this check a node that has the key but did not mark its table enciphered would
        // pass unnoticed up to the read.
        if (st == QOV_OK && (d.options & HDFS_OPT_ENCRYPT) == 0) st = HDFS_S_FAILED;
        /* the head's file changes: the agreed key stays */
        if (head) std::ofstream(pwd, std::ios::trunc) << "other sesame\n";
        if (st == QOV_OK && head) {
            st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            blockSize = d.blockSize;
        } else if (st == QOV_OK) {
            // Captain 0 writes rows 0 to 149 and Captain 1 rows 150 to 299, so together they give
            // the 300 rows of all.
            st = WriteHDFSData(&d, all.data() + r * 150 * 36, 150 * 36, k.h->defaultJournal);
            const QovStatus end = WriteHDFSData(&d, nullptr, 0, k.h->defaultJournal);
            if (st == QOV_OK) st = end;
        }
        HdfsWriterRelease(&d);
        return st;
    };
    std::vector<QovStatus> st = cqtest::run(
        grid, [&](int32_t r) { return node(r, false); }, [&] { return node(kCaptains, true); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    for (const std::vector<uint8_t>& k2 : keys) EXPECT_TRUE(k2 == key) << "every node holds the head's key";
    int64_t slots = 0;
    // Decoding with the key of the first password shows that the writes did not go back to the
    // changed file.
    EXPECT_EQ(readBack(dir + "/risk/agreed.yxuhdat", key, &slots), all);

    // From here on no password file is named, so the option alone asks for enciphering.
    hdfst::Env nopwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    std::vector<HdfsTableDescriptor> asked(kCaptains + 1, descriptor("risk/asked", HDFS_OPT_ENCRYPT));
    auto setup = [&](int32_t r) {
        HdfsTableDescriptor& d = asked[static_cast<size_t>(r)];
        QovStatus s = SetupHDFSData(&d, static_cast<GridFunctionSlots*>(gridstuff)->commWorld);
        // The status may come from either set-up call; what counts is that the three nodes return
        // the same one.
        if (s == QOV_OK) s = SetupHDFSEncrypt(&d);
        HdfsWriterRelease(&d);
        return s;
    };
    st = cqtest::run(grid, setup, [&] { return setup(kCaptains); });
    for (QovStatus s : st) EXPECT_EQ(s, HDFS_S_PWDEMPTY);
}
