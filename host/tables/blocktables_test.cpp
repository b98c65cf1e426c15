/*
** Members of YXUHDAT libraries: block tables written plain, compressed,
** enciphered or both as the library's options ask, and read back row for
** row with their columns; a wrong or missing password, a bad option value
** and damaged blocks give statuses, never rows or a crash.
*/
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tables_impl.h"
#include "tables_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace tabt;

constexpr XoStatus kChecksum = static_cast<XoStatus>(0x84BFCA13u);
constexpr XoStatus kNoKey = static_cast<XoStatus>(0x84BFCA11u);
constexpr XoStatus kNoPassword = static_cast<XoStatus>(0x84BFCA17u);
constexpr XoStatus kBadBlock = static_cast<XoStatus>(0x84BFC890u);
constexpr const char* kPasswordVar = "QOVMPI_YXUHDAT_PASSWORD_FILE";

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct BlockTables : Fixture {
    fs::path dir, pwd;
    void SetUp() override {
        Fixture::SetUp();
        dir = fs::temp_directory_path() / ("blocktables-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        pwd = dir / "pwd";
        password("tables sesame\n");
        unsetenv(kPasswordVar);
    }
    void TearDown() override {
        unsetenv(kPasswordVar);
        fs::remove_all(dir);
        Fixture::TearDown();
    }
    void password(const char* text) { std::ofstream(pwd, std::ios::trunc) << text; }
    void usePassword() { setenv(kPasswordVar, pwd.c_str(), 1); }
    XoStatus assign(const char* lib, const char* engine, const std::string& options) {
        const std::string d = dir.string();
        const XoStatus st = xhlasn2(lib, engine, d.c_str(), static_cast<int32_t>(d.size()), 0,
                                    options.empty() ? nullptr : options.c_str());
        return st == XO_S_ASSIGNED ? XO_OK : st; /* a libref assigned again */
    }
    XoStatus openRead(const char* lib, const char* member) {
        XoTable* t = nullptr;
        XoOpenBlock b = block(lib, member, 0x1000001);
        const XoStatus st = xoopen(&t, &b);
        if (t != nullptr) xoclose(t, 0);
        return st;
    }
};

/* n rows; noisy ones of pseudo-random texts, which compress little. */
std::vector<Row> someRows(int32_t n, bool noisy = false) {
    std::vector<Row> rows;
    uint64_t x = 88172645463325252ull;
    auto text = [&x](size_t len) {
        std::string t;
        for (size_t i = 0; i < len; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            t += static_cast<char>('!' + x % 90);
        }
        return t;
    };
    for (int32_t k = 0; k < n; ++k)
        rows.push_back(
            noisy ? Row{text(8), static_cast<double>(k), text(12)}
                  : Row{"K" + std::to_string(k % 1000), static_cast<double>(k), "name " + std::to_string(k * 7)});
    return rows;
}

int32_t headerFlags(const std::string& file) {
    int32_t f = -1;
    if (file.size() >= 96) std::memcpy(&f, file.data() + 32, 4);
    return f;
}

/*
** Each option set writes a block table (the signature, the flags it asks
** for) that reads back row for row with its columns' formats and labels;
** rows enough for several blocks split into slots of whole rows; an
** enciphered table holds none of its texts in the clear.
*/
TEST_F(BlockTables, EachOptionSetWritesABlockTableThatReadsBackRowForRow) {
    usePassword();
    const struct {
        const char* options;
        int32_t flags;
        int32_t rows;
    } cases[] = {
        {"", 0, 3},
        {"COMPRESS=YES", 0x8, 3},
        {"encrypt=yes", 0x200, 3},
        {"HDFS_PATH='/x' COMPRESS=YES ENCRYPT=YES", 0x208, 3},
        {"COMPRESS=NO ENCRYPT=NO", 0, 0},
        {"ENCRYPT=YES", 0x200, 0},
        {"", 0, 200000},
        {"COMPRESS=YES ENCRYPT=YES", 0x208, 200000},
        {"COMPRESS=YES", 0x8, -300000}, /* noisy rows: compressed, still more than a slot */
    };
    size_t plainSize = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " rows " + std::to_string(c.rows));
        ASSERT_EQ(assign("HDP", "YXUHDAT ", c.options), XO_OK);
        const std::vector<Row> rows = someRows(c.rows < 0 ? -c.rows : c.rows, c.rows < 0);
        ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "POS", rows));
        const std::string file = bytesOf(dir / "pos.yxuhdat");
        EXPECT_FALSE(fs::exists(dir / "pos.yxu7bdat")) << "no member of the base engine";
        ASSERT_GE(file.size(), 96u);
        EXPECT_EQ(file.compare(0, 8, "YXUHDAT "), 0);
        EXPECT_EQ(headerFlags(file) & ~0x8, c.flags & ~0x8);
        if (c.rows != 0) {
            EXPECT_EQ(headerFlags(file), c.flags);
        }
        if (c.rows > 0 && (c.flags & 0x208) != 0) {
            EXPECT_EQ(file.find("name 7"), std::string::npos);
        }
        int64_t slot = 0;
        std::memcpy(&slot, file.data() + 40, 8);
        if (c.rows == 200000 && (c.flags & 0x8) == 0) {
            EXPECT_GT(static_cast<int64_t>(file.size()), slot) << "blocks";
            plainSize = file.size();
        }
        if (c.rows == 200000 && (c.flags & 0x8) != 0) {
            EXPECT_LT(file.size(), plainSize / 4) << "compressed slots hold many more rows";
        }
        if (c.rows < 0) {
            EXPECT_GT(static_cast<int64_t>(file.size()), slot) << "compressed blocks in several slots";
        }
        EXPECT_TRUE(readMember("HDP", "POS") == rows);

        XoTable* t = nullptr;
        XoOpenBlock b = block("HDP", "POS", 0x1000001);
        ASSERT_EQ(xoopen(&t, &b), XO_OK);
        int32_t n = 0;
        ASSERT_EQ(xvfind(t, "SEQ", -1, &n, 0), XO_OK);
        XoVarDesc d;
        ASSERT_EQ(xvname(t, n, &d), XO_OK);
        EXPECT_EQ(std::string(d.format, static_cast<size_t>(d.formatLen)), "F");
        EXPECT_EQ(d.formatWidth, 8);
        ASSERT_EQ(xvfind(t, "NAME", -1, &n, 0), XO_OK);
        ASSERT_EQ(xvname(t, n, &d), XO_OK);
        EXPECT_EQ(std::string(d.label, static_cast<size_t>(d.labelLen)), "Display name");
        EXPECT_EQ(d.formatLen, 0) << "no format given, none read back";
        EXPECT_EQ(xoclose(t, 0), XO_OK);
    }
}

/*
** An enciphered table read with another password gives the checksum's
** status, without the variable the missing key's; written without a
** password it is never written (plain or otherwise). A bad option value
** refuses the open.
*/
TEST_F(BlockTables, APasswordThatDoesNotFitGivesAStatusAndNoRows) {
    ASSERT_EQ(assign("HDP", "YXUHDAT ", "ENCRYPT=YES"), XO_OK);
    {
        RowWriter w;
        ASSERT_NO_FATAL_FAILURE(w.open("HDP", "NOPWD"));
        ASSERT_EQ(w.put(Row{"A", 1, "a"}), XO_OK);
        EXPECT_EQ(xoclose(w.t, 0), kNoKey);
        EXPECT_FALSE(fs::exists(dir / "nopwd.yxuhdat"));
    }
    usePassword();
    password("");
    {
        RowWriter w;
        ASSERT_NO_FATAL_FAILURE(w.open("HDP", "NOPWD"));
        ASSERT_EQ(w.put(Row{"A", 1, "a"}), XO_OK);
        EXPECT_EQ(xoclose(w.t, 0), kNoPassword);
        EXPECT_FALSE(fs::exists(dir / "nopwd.yxuhdat"));
    }
    password("tables sesame\n");
    ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "POS", someRows(5)));
    password("tables open\n");
    EXPECT_EQ(openRead("HDP", "POS"), kChecksum);
    unsetenv(kPasswordVar);
    EXPECT_EQ(openRead("HDP", "POS"), kNoKey);
    usePassword();
    password("tables sesame\n");
    EXPECT_TRUE(readMember("HDP", "POS") == someRows(5));

    ASSERT_EQ(assign("BAD", "YXUHDAT ", "COMPRESS=MAYBE"), XO_OK);
    EXPECT_EQ(openRead("BAD", "POS"), XO_S_BADARG);
    ASSERT_EQ(assign("BAD", "YXUHDAT ", "ENCRYPT="), XO_OK);
    EXPECT_EQ(openRead("BAD", "POS"), XO_S_BADARG);
}

/*
** A block table damaged anywhere (every 97th byte in turn, a cut, an empty
** file) opens with a status or with rows, never past its bytes; a damaged
** enciphered or compressed area is refused, never read as rows.
*/
TEST_F(BlockTables, DamagedBlocksGiveStatusesNeverACrash) {
    usePassword();
    for (const char* options : {"", "COMPRESS=YES", "ENCRYPT=YES", "COMPRESS=YES ENCRYPT=YES"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(assign("HDP", "YXUHDAT ", options), XO_OK);
        ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "POS", someRows(40)));
        const std::string good = bytesOf(dir / "pos.yxuhdat");
        int32_t dataOffset = 0;
        std::memcpy(&dataOffset, good.data() + 12, 4);
        for (size_t at = 0; at < good.size(); at += 97) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ 0x5A);
            std::ofstream(dir / "pos.yxuhdat", std::ios::binary | std::ios::trunc) << bad;
            const XoStatus st = openRead("HDP", "POS");
            if (at < static_cast<size_t>(dataOffset)) continue;
            if (std::string(options).empty()) {
                EXPECT_EQ(st, XO_OK) << at;
            } else {
                EXPECT_NE(st, XO_OK) << at;
            }
        }
        for (size_t cut : {size_t{0}, size_t{50}, static_cast<size_t>(dataOffset) + 5, good.size() - 1}) {
            std::ofstream(dir / "pos.yxuhdat", std::ios::binary | std::ios::trunc) << good.substr(0, cut);
            const XoStatus st = openRead("HDP", "POS");
            if (cut < static_cast<size_t>(dataOffset)) {
                EXPECT_EQ(st, kBadBlock) << cut;
            } else if (!std::string(options).empty()) {
                EXPECT_NE(st, XO_OK) << cut;
            }
        }
    }
}

}  // namespace

namespace {

/*
** An output table many times larger than a block goes to its file block
** by block as its rows come: the rows the writer holds at once stay within
** two blocks (counted by the writer), the table reads back row for row.
** A write that fails on the way (the file size limit) fails the table and
** leaves the table of that name as it was, and no temporary file.
*/
TEST_F(BlockTables, ATableLargerThanItsBuffersIsWrittenAsItsRowsComeAndAFailedWriteLeavesTheOldOne) {
    usePassword();
    const std::vector<Row> rows = someRows(800000);
    const size_t slotBytes = rows.size() * 29;
    for (const char* options : {"", "ENCRYPT=YES"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(assign("HDP", "YXUHDAT ", options), XO_OK);
        qovtab::blockWriterHeldPeak(true);
        ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "BIG", rows));
        const int64_t peak = qovtab::blockWriterHeldPeak(false);
        const std::string file = bytesOf(dir / "big.yxuhdat");
        ASSERT_GE(file.size(), 96u);
        int64_t slot = 0;
        std::memcpy(&slot, file.data() + 40, 8);
        ASSERT_GT(slot, 0);
        EXPECT_GT(static_cast<int64_t>(slotBytes), 5 * slot) << "several blocks' worth of rows";
        EXPECT_GT(peak, 0);
        EXPECT_LE(peak, 3 * slot + 4096) << "bytes held at once";
        EXPECT_TRUE(readMember("HDP", "BIG") == rows);

        /* a row asked for by number brings the blocks written so far back; the rest still follow */
        RowWriter w;
        ASSERT_NO_FATAL_FAILURE(w.open("HDP", "BIG"));
        for (size_t k = 0; k < 300000; ++k) ASSERT_EQ(w.put(rows[k]), XO_OK);
        XoRow row{};
        row.table = w.t;
        row.op = XO_OP_NUMBER;
        row.obs = 200000;
        ASSERT_EQ(xopnt(w.t, &row), XO_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(w.t->record), 5), "K999 ");
        for (size_t k = 300000; k < rows.size(); ++k) ASSERT_EQ(w.put(rows[k]), XO_OK);
        ASSERT_EQ(xoclose(w.t, 0), XO_OK);
        EXPECT_TRUE(readMember("HDP", "BIG") == rows);
    }

    ASSERT_NO_FATAL_FAILURE(writeRows("HDP", "OLD", someRows(5)));
    const std::string old = bytesOf(dir / "old.yxuhdat");
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 6u << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    XoStatus st = XO_OK;
    {
        RowWriter w;
        ASSERT_NO_FATAL_FAILURE(w.open("HDP", "OLD"));
        for (size_t k = 0; k < rows.size() && st == XO_OK; ++k) st = w.put(rows[k]);
        const XoStatus closed = xoclose(w.t, 0);
        if (st == XO_OK) st = closed;
        else EXPECT_NE(closed, XO_OK);
    }
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, before);
    EXPECT_EQ(st, XO_S_IO);
    EXPECT_EQ(bytesOf(dir / "old.yxuhdat"), old) << "the table as it was";
    EXPECT_TRUE(readMember("HDP", "OLD") == someRows(5));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary file is left: " << e.path();
}

}  // namespace

namespace {

/*
** A streamed output table whose file cannot be put in place (a directory
** of its name is in the way) fails the reopen that commits it, and again
** on a second try and at the close once the way is clear (its streamed
** rows are gone: the buffer's last rows are never written alone as the
** table); in a base library and in a YXUHDAT library alike.
*/
TEST_F(BlockTables, AStreamedTableThatCannotBePutInPlaceFailsEveryCommitAfter) {
    const std::vector<Row> rows = someRows(300000);
    const struct {
        const char* engine;
        const char* file;
    } cases[] = {{nullptr, "blocked.yxu7bdat"}, {"YXUHDAT ", "blocked.yxuhdat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(c.engine != nullptr ? assign("HDP", c.engine, "") : assign("HDP", "        ", ""), XO_OK);
        fs::create_directories(dir / c.file / "inside");
        RowWriter w;
        ASSERT_NO_FATAL_FAILURE(w.open("HDP", "BLOCKED"));
        for (const Row& r : rows) ASSERT_EQ(w.put(r), XO_OK);
        EXPECT_EQ(xoreopn(w.t, 0x1000001), XO_S_IO);
        /* the streamed rows went with the temporary: with the way clear the rest is still not a table */
        fs::remove_all(dir / c.file);
        EXPECT_EQ(xoreopn(w.t, 0x1000001), XO_S_IO);
        EXPECT_EQ(xoclose(w.t, 0), XO_S_IO);
        EXPECT_FALSE(fs::exists(dir / c.file));
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".tmp") << "a temporary file is left: " << e.path();
    }
}

}  // namespace
