/*
** The row reader: the text-table field routines, the join of split-row
** pieces, the size limit, and reads on a General and three Captains of
** threads over the store's stand-in: stored tables of every block kind
** read column by column, with and without WHERE; a wrong password; text
** tables cut at any byte and raw direct-mode files cut inside rows, whose
** split rows Captain 0's collector joins whatever Captain read them; a
** Captain that closes without reading.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "grid/cube/hdfs/hdfsreader.h"
#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/hdfsopen_test.h"

namespace {

using namespace hdfstest;

/* ------------------------------------------------------------ Field routines */

TEST(HdfsFields, FieldsEndAtTheDelimiterOutsideQuotesAndAtEveryLineEnd) {
    struct Case {
        const char* text;
        int64_t from;
        int32_t passed;
        int64_t next;
        const char* copied; /* the field at from in 6 bytes */
    } cases[] = {
        {"ab,cd\n", 0, 1, 3, "ab    "},
        {"ab,cd\n", 3, 0, -1, "cd    "},
        {"ab,cd\nx", 3, 0, 5, "cd    "},
        {"\"a,b\",c\n", 0, 1, 6, "a,b   "},
        {"\"a\"\"b\",c\n", 0, 1, 7, "a\"b   "},
        {"abcdefgh,x\n", 0, 1, 9, "abcdef"},
        {"ab\n", 2, 0, -1, "      "},
        {"ab\n\n", 2, 0, 2, "      "},
        {"ab", 0, 0, -1, "ab    "},
        {"\"a\nb\",c\n", 0, 0, 2, "a     "},
        {"x\r\n", 1, 0, 1, "      "},
        {"", 0, 0, -1, "      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const uint8_t* d = reinterpret_cast<const uint8_t*>(c.text);
        const int64_t end = static_cast<int64_t>(strlen(c.text));
        int64_t next = 99;
        EXPECT_EQ(findNextField(',', c.from, &next, d, end), c.passed);
        EXPECT_EQ(next, c.next);
        uint8_t out[6];
        copyField(',', out, d, c.from, 6, end);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), c.copied);
    }
}

/* ------------------------------------------------------------ Joining pieces */

TEST(HdfsJoin, StoredRowsAreJoinedFromAdjacentPiecesAndIncompleteOnesLeftOut) {
    /* row length 4; the bytes of the pieces are their own offsets in the file */
    auto run = [](std::vector<std::pair<int64_t, int64_t>> keys, int32_t rowLength, std::string* out) {
        std::sort(keys.begin(), keys.end());
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<HdfsPiece> list(keys.size());
        for (const auto& k : keys) {
            std::vector<uint8_t> b;
            for (int64_t i = k.first; i <= k.second; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
            bytes.push_back(b);
        }
        for (size_t i = 0; i < keys.size(); ++i)
            list[i] = {keys[i].first, keys[i].second, bytes[i].data(), i + 1 < keys.size() ? &list[i + 1] : nullptr};
        std::vector<uint8_t> joined;
        int32_t dropped = -1;
        EXPECT_EQ(HdfsJoinPieces(list.empty() ? nullptr : list.data(), rowLength, &joined, &dropped), QOV_OK);
        out->assign(joined.begin(), joined.end());
        return dropped;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> keys;
        int32_t rowLength;
        const char* joined;
        int32_t dropped;
    } cases[] = {
        {"no pieces", {}, 4, "", 0},
        {"one row of two pieces", {{6, 7}, {4, 5}}, 4, "efgh", 0},
        {"a row over three blocks", {{8, 8}, {9, 9}, {10, 11}}, 4, "ijkl", 0},
        {"two rows", {{12, 14}, {4, 6}, {15, 15}, {7, 7}}, 4, "efghmnop", 0},
        {"a leading piece with no trailing one", {{5, 7}}, 4, "", 1},
        {"a trailing piece at the end of the file", {{4, 5}, {6, 7}, {8, 9}}, 4, "efgh", 1},
        {"a gap inside a row", {{4, 5}, {7, 7}}, 4, "", 2},
        {"text pieces one after another", {{3, 5}, {1, 2}}, 0, "bcdef", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        EXPECT_EQ(run(c.keys, c.rowLength, &got), c.dropped);
        EXPECT_EQ(got, c.joined);
    }
}

/* Column entries order by their field index alone (offset, length and kind play no part), -1, 0 or 1. */
TEST(HdfsFields, ColumnEntriesCompareByTheirFieldIndexAlone) {
    const struct {
        HdfsOutputColumn a, b;
        int32_t order;
    } cases[] = {
        {{0, 8, 1, 1}, {8, 8, 2, 1}, -1},
        {{64, 8, 3, 1}, {0, 20, 3, 2}, 0},
        {{0, 8, 7, 2}, {8, 8, -1, 1}, 1},
        {{0, 8, INT32_MAX, 1}, {0, 8, INT32_MIN, 1}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVarID(&c.a, &c.b), c.order) << c.a.field << " " << c.b.field;
        EXPECT_EQ(compareVarID(&c.b, &c.a), -c.order) << c.b.field << " " << c.a.field;
    }
}

TEST(HdfsLimit, NoLimitNeverRefusesAndATinyOneAlways) {
    EXPECT_EQ(CheckVMLimit(int64_t{1} << 40, 0), QOV_OK);
    EXPECT_EQ(CheckVMLimit(4096, 1024.0), HDFS_S_VMLIMIT);
    EXPECT_EQ(CheckVMLimit(4096, 1e18), QOV_OK);
}

/* ------------------------------------------------------------ Reads on a grid */

constexpr int32_t kRow = 36;

/* NAME and LEVEL of the fixture table: at 0 (20 bytes) and 24 (8 bytes) of 32-byte output rows. */
const HdfsColumnRequest kNameLevel[2] = {{8, 20, 0, 0}, {28, 8, 0, 0}};

std::string nameLevel(int64_t r) {
    std::string name = "name" + std::to_string(r);
    name.resize(20, ' ');
    std::string out = name + std::string(4, '\0');
    const double level = static_cast<double>(r % 7);
    out.append(reinterpret_cast<const char*>(&level), 8);
    return out;
}

struct ReadGrid : OpenGrid {
    std::string pwdFile = tmpName("readpwd");
    void TearDown() override {
        unlink(pwdFile.c_str());
        OpenGrid::TearDown();
    }
    /* A table of blocks (host, flags, first row, rows) of the fixture table; text blocks when flags is -1. */
    void storeTable(const std::string& name,
                    const std::vector<std::tuple<std::string, int32_t, int64_t, int64_t>>& blocks, const char* password,
                    const std::string& text = {}) {
        HdfsCodec codec;
        codec.key = hdfst::keyOf(password);
        ASSERT_EQ(HdfsCodecOpen(&codec, HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED), QOV_OK);
        std::string manifest = "rowwidth 36\n";
        int32_t b = 0;
        for (const auto& [hosts, flags, from, n] : blocks) {
            std::vector<uint8_t> bytes;
            if (flags < 0) {
                bytes.assign(text.begin() + from, text.begin() + from + n);
            } else {
                hdfst::Table t(flags);
                const std::vector<uint8_t> all = hdfst::Table::rows(from + n);
                ASSERT_EQ(HdfsBuildBlock(&t.layout, HDFS_LAYOUT_HELPER, all.data() + from * kRow, n, 3, &codec, &bytes),
                          QOV_OK);
            }
            /* "cap1+cap2": a replica on each machine, the k-th named blk_rd<b>_r<k> */
            manifest += "block " + std::to_string(bytes.size());
            std::string rest = hosts;
            for (int32_t k = 0; !rest.empty(); ++k) {
                const size_t plus = rest.find('+');
                const std::string host = rest.substr(0, plus);
                rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
                const std::string file = "blk_rd" + std::to_string(b) + (k > 0 ? "_r" + std::to_string(k) : "");
                std::ofstream(root + "/nodes/" + host + "/" + file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                manifest += " " + host + " " + file;
            }
            manifest += "\n";
            ++b;
        }
        HdfsCodecClose(&codec);
        const fs::path path = root + "/names/" + name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << manifest;
    }
    struct Read {
        std::vector<QovStatus> open, read;          /* per node, the General's last */
        std::vector<std::vector<std::string>> rows; /* per Captain, its output rows in order */
        std::vector<std::string> linkDirs;          /* per Captain, the link directories of its open */
        std::vector<int32_t> linkDirsLeft;          /* per Captain, 1 when one still stood after the last read */
    };
    /*
    ** Open name on every node and read every Captain's rows, perCall rows a call; with where (a stored
    ** table's clause, or a text table's with csvNames) the rows it keeps. skip: a Captain that closes
    ** its handle without reading.
    */
    Read read(const std::string& name, int32_t rowLength, const std::vector<HdfsColumnRequest>& req, int64_t perCall,
              const char* where = nullptr, const QOVChar* csvNames = nullptr, const int32_t* csvKinds = nullptr,
              int32_t csvCount = 0, int32_t skip = -1) {
        Read out;
        out.open.assign(static_cast<size_t>(captains) + 1, QOV_OK);
        out.read.assign(static_cast<size_t>(captains) + 1, QOV_OK);
        out.rows.assign(static_cast<size_t>(captains), {});
        out.linkDirs.assign(static_cast<size_t>(captains), {});
        out.linkDirsLeft.assign(static_cast<size_t>(captains), 0);
        std::mutex m;
        QOVJournal* j = k.h->defaultJournal;
        auto captain = [&](int32_t r) {
            QovStatus st = QOV_OK;
            HdfsTableHandle* h = setupHadoop(rowLength, 0, static_cast<int32_t>(req.size()), req.data(), &st);
            out.open[static_cast<size_t>(r)] = st;
            if (h == nullptr) return st;
            const std::string dirs = h->linkDir;
            HdfsWhereSpec spec{};
            if (where != nullptr) {
                spec.text = where;
                spec.textLength = static_cast<int32_t>(strlen(where));
                spec.journal = j;
                spec.csvNames = csvNames;
                spec.csvKinds = csvKinds;
                spec.columnCount = csvCount;
                st = csvNames != nullptr ? checkWhereForHadoop(h, &spec) : HdfsSetStoredWhere(h, &spec);
            }
            const int64_t R = HdfsOutputRowLength(h);
            std::vector<uint8_t> buf(static_cast<size_t>(R * perCall));
            std::vector<std::string> mine;
            for (int64_t n = 1; st == QOV_OK && r != skip && n > 0;) {
                n = readHadoop(h, buf.data(), static_cast<int64_t>(buf.size()));
                if (n < 0) st = HdfsReadStatus(h);
                for (int64_t at = 0; at < n; at += R)
                    mine.emplace_back(reinterpret_cast<const char*>(buf.data()) + at, static_cast<size_t>(R));
            }
            bool left = false;
            for (size_t at = 0; at < dirs.size();) {
                const size_t end = std::min(dirs.find(':', at), dirs.size());
                left = left || fs::exists(dirs.substr(at, end - at));
                at = end + 1;
            }
            closeHadoop(h);
            std::lock_guard<std::mutex> l(m);
            out.linkDirs[static_cast<size_t>(r)] = dirs;
            out.linkDirsLeft[static_cast<size_t>(r)] = left ? 1 : 0;
            out.read[static_cast<size_t>(r)] = st;
            out.rows[static_cast<size_t>(r)] = mine;
            return st;
        };
        auto general = [&] {
            QovStatus st = QOV_OK;
            HdfsRootHandle* root = setupRootHadoop(name.c_str(), rowLength, nullptr, 0, 0, &st, j);
            out.open[static_cast<size_t>(captains)] = st;
            termRootHadoop(root);
            return st;
        };
        cqtest::run(grid, captain, general);
        return out;
    }
    static std::vector<std::string> sorted(const Read& r) {
        std::vector<std::string> all;
        for (const auto& c : r.rows) all.insert(all.end(), c.begin(), c.end());
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(ReadGrid, StoredBlocksOfEveryKindGiveTheRequestedColumnsRowForRowWithAndWithoutWhere) {
    captainsOn(3);
    storeTable("risk/read",
               {{"cap0", HDFS_FLAG_COMPRESSED, 0, 10},
                {"cap1", HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED, 10, 25},
                {"cap2", HDFS_FLAG_ENCRYPTED, 35, 7},
                {"cap1", 0, 42, 3},
                {"cap2", HDFS_FLAG_ENCRYPTED, 45, 0}},
               "open sesame");
    std::ofstream(pwdFile) << "open sesame\n";
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", pwdFile.c_str());
    const std::vector<HdfsColumnRequest> req(kNameLevel, kNameLevel + 2);
    for (int64_t perCall : {1, 4, 100}) {
        SCOPED_TRACE(perCall);
        const Read got = read("risk/read", 0, req, perCall);
        for (QovStatus st : got.open) EXPECT_EQ(st, QOV_OK);
        for (QovStatus st : got.read) EXPECT_EQ(st, QOV_OK);
        std::vector<std::string> want;
        for (int64_t r = 0; r < 45; ++r) want.push_back(nameLevel(r));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted(got), want);
        /* each Captain's rows in the order of its blocks */
        ASSERT_EQ(got.rows[0].size(), 10u);
        EXPECT_EQ(got.rows[0][3], nameLevel(3));
        ASSERT_EQ(got.rows[2].size(), 7u);
        EXPECT_EQ(got.rows[2][0], nameLevel(35));
    }
    /* WHERE: lower-case names match the upper-case columns; a clause rejecting a whole block moves on */
    const Read some = read("risk/read", 0, req, 3, "level lt 2 and amount ge 15");
    for (QovStatus st : some.read) EXPECT_EQ(st, QOV_OK);
    std::vector<std::string> want;
    for (int64_t r = 10; r < 45; ++r)
        if (r % 7 < 2) want.push_back(nameLevel(r));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted(some), want);
    EXPECT_TRUE(some.rows[0].empty()) << "Captain 0's block has no row passing";

    /* a clause naming no column fails the read with its status and names it in the caller's journal */
    const Read bad = read("risk/read", 0, req, 3, "desk eq 'A'");
    EXPECT_EQ(bad.read[0], HDFS_S_NOWHERERESOLVE);
    const std::wstring j = journalText();
    EXPECT_NE(j.find(L"names desk, which is no column"), std::wstring::npos) << std::string(j.begin(), j.end());
    EXPECT_EQ(j.find(L"open sesame"), std::wstring::npos) << "no password in a journal";
}

/*
** Blocks served as links by the data-node service: the link directories,
** emptied as the blocks are mapped, are gone once a Captain's last block
** was read, before its handle is closed.
*/
TEST_F(ReadGrid, TheLinkDirectoriesGoAtTheEndOfTheBlocks) {
    captainsOn(3);
    storeTable("risk/linked", {{"cap0", 0, 0, 4}, {"cap1", HDFS_FLAG_COMPRESSED, 4, 5}, {"cap2", 0, 9, 2}}, "unused");
    startService(30);
    /* a peer of another user: request 19 fails and request 17's links are read */
    qovh_set_text(k.h, "OSENV.QOVMPI_HDFS_SERVICE_UID", std::to_string(geteuid() + 1).c_str());
    const Read got = read("risk/linked", 0, std::vector<HdfsColumnRequest>(kNameLevel, kNameLevel + 2), 3);
    for (QovStatus st : got.open) EXPECT_EQ(st, QOV_OK);
    for (QovStatus st : got.read) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(sorted(got).size(), 11u);
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_FALSE(got.linkDirs[static_cast<size_t>(c)].empty()) << "Captain " << c << " read through links";
        EXPECT_EQ(got.linkDirsLeft[static_cast<size_t>(c)], 0) << got.linkDirs[static_cast<size_t>(c)];
    }
}

TEST_F(ReadGrid, AWrongPasswordFailsTheReadsOfEncipheredBlocksWithTheChecksumStatus) {
    captainsOn(3);
    storeTable("risk/secret", {{"cap0", 0, 0, 4}, {"cap1", HDFS_FLAG_ENCRYPTED, 4, 5}, {"cap2", 0, 9, 2}}, "right");
    std::ofstream(pwdFile) << "tr0ub4dor\n";
    hdfst::Env env("QOVMPI_YXUHDAT_PASSWORD_FILE", pwdFile.c_str());
    const Read got = read("risk/secret", 0, std::vector<HdfsColumnRequest>(kNameLevel, kNameLevel + 2), 8);
    for (QovStatus st : got.open) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(got.read[1], HDFS_S_CHECKSUM);
    EXPECT_TRUE(got.rows[1].empty());
    EXPECT_EQ(got.rows[0].size(), 4u) << "the plain blocks still read";
    EXPECT_EQ(journalText().find(L"tr0ub4dor"), std::wstring::npos);
    /* no password file at all: the open fails on every node */
    hdfst::Env none("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    const Read closed = read("risk/secret", 0, std::vector<HdfsColumnRequest>(kNameLevel, kNameLevel + 2), 8);
    for (QovStatus st : closed.open) EXPECT_EQ(st, HDFS_S_NOKEYMATERIAL);
}

/*
** A text table cut at arbitrary bytes over the three Captains' machines:
** lines that cross a block end are joined on Captain 0 and read once, the
** first line skipped never, fields by number in any request order,
** quoted and missing fields; a text WHERE clause on fields 3 and 1.
*/
TEST_F(ReadGrid, TextLinesCutAtAnyByteAreReadOnceWhicheverCaptainsReadTheirPieces) {
    captainsOn(3);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "r" + std::to_string(i) + ",\"q" + std::to_string(i) + ",x\"," + std::to_string(i * 2) + ",tail" +
                (i % 3 == 0 ? "\r\n" : "\n");
    text += "last,,";
    /* blocks of 7, 13, 1, 50, ... bytes, dealt round the machines */
    std::vector<std::tuple<std::string, int32_t, int64_t, int64_t>> blocks;
    const int64_t sizes[] = {7, 13, 1, 50, 3, 200, 31, 2};
    int64_t at = 0;
    for (int b = 0; at < static_cast<int64_t>(text.size()); ++b) {
        const int64_t n = std::min<int64_t>(sizes[b % 8], static_cast<int64_t>(text.size()) - at);
        blocks.emplace_back("cap" + std::to_string(b % 3), -1, at, n);
        at += n;
    }
    storeTable("text/lines.csv", blocks, "unused", text);
    /* field 2 (numeric) and field 0, field 1 (quoted) */
    const std::vector<HdfsColumnRequest> req = {{-1, 8, 2, 1}, {-1, 6, 0, 0}, {-1, 5, 1, 0}};
    auto lineOf = [](const std::string& f0, const std::string& f1, double v, bool missing) {
        std::string out(8, '\0');
        const uint64_t bits = 0xFFFFFE0000000000ull;
        if (missing) memcpy(out.data(), &bits, 8);
        else memcpy(out.data(), &v, 8);
        std::string a = f0, b = f1;
        a.resize(6, ' ');
        b.resize(5, ' ');
        return out + a + std::string(2, '\0') + b + std::string(3, '\0');
    };
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i)
        want.push_back(lineOf("r" + std::to_string(i), ("q" + std::to_string(i) + ",x").substr(0, 5), i * 2, false));
    want.push_back(lineOf("last", "", 0, true));
    std::sort(want.begin(), want.end());
    const Read got = read("text/lines.csv", 0, req, 3);
    for (QovStatus st : got.read) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(sorted(got), want);

    const QOVChar names[] = L"F0\0F1\0N\0";
    const int32_t kinds[] = {2, 2, 1};
    const Read some = read("text/lines.csv", 0, req, 3, "n ge 60 and f0 ne 'r35'", names, kinds, 3);
    for (QovStatus st : some.read) EXPECT_EQ(st, QOV_OK);
    std::set<std::string> kept;
    for (const auto& rows : some.rows)
        for (const std::string& r : rows) kept.insert(r.substr(8, 6));
    EXPECT_EQ(kept, (std::set<std::string>{"r30   ", "r31   ", "r32   ", "r33   ", "r34   ", "r36   ", "r37   ",
                                           "r38   ", "r39   "}));
}

/*
** A raw file of the direct mode (no block headers) cut into 8 MiB slots
** inside rows of 24 bytes: every Captain reads the whole rows of its
** slot, the rows cut at the slot ends come back joined from Captain 0.
** A Captain that closes its handle before reading leaves no one waiting.
*/
constexpr int64_t kRawRows = 900000;

/* A raw file of kRawRows rows of 24 bytes (the first 8 the row's number) under mount, in 8 MiB slots. */
void rawFile(const std::string& mount) {
    fs::create_directories(mount + "/raw");
    std::vector<int64_t> rows(static_cast<size_t>(kRawRows) * 3);
    for (int64_t r = 0; r < kRawRows; ++r) rows[static_cast<size_t>(3 * r)] = r;
    std::ofstream(mount + "/raw/rows.yxuhdat", std::ios::binary)
        .write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size() * 8));
}

/* Every row number read, sorted. */
std::vector<int64_t> rowNumbers(const std::vector<std::vector<std::string>>& rows) {
    std::vector<int64_t> all;
    for (const auto& c : rows)
        for (const std::string& r : c) {
            int64_t v = 0;
            memcpy(&v, r.data(), 8);
            all.push_back(v);
        }
    std::sort(all.begin(), all.end());
    return all;
}

TEST_F(ReadGrid, RawRowsCutAtSlotEndsAreJoinedOnCaptainZeroAndAnEarlyCloseLeavesNoOneWaiting) {
    captainsOn(3);
    const std::string mount = root + "_mount";
    rawFile(mount);
    constexpr int64_t kRows = kRawRows;
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", mount.c_str());
    const std::vector<HdfsColumnRequest> req = {{0, 8, 0, 0}};
    const Read got = read("raw/rows", 24, req, 5000);
    for (QovStatus st : got.open) EXPECT_EQ(st, QOV_OK);
    for (QovStatus st : got.read) EXPECT_EQ(st, QOV_OK);
    const std::vector<int64_t> all = rowNumbers(got.rows);
    ASSERT_EQ(all.size(), static_cast<size_t>(kRows));
    for (int64_t r = 0; r < kRows; ++r) ASSERT_EQ(all[static_cast<size_t>(r)], r);
    /* 8 MiB is no multiple of 24: the row across each of the two slot ends comes from Captain 0, last */
    int64_t v = 0;
    memcpy(&v, got.rows[0].back().data(), 8);
    EXPECT_EQ(v, 2 * 8388608 / 24) << "the second joined row";

    const Read early = read("raw/rows", 24, req, 5000, nullptr, nullptr, nullptr, 0, 1);
    for (QovStatus st : early.read) EXPECT_EQ(st, QOV_OK);
    EXPECT_TRUE(early.rows[1].empty());
    /* Captain 1's pieces never came: the two rows across its slot's ends are left out, and journaled */
    EXPECT_EQ(early.rows[0].size() + early.rows[2].size(), static_cast<size_t>(kRows) - got.rows[1].size() - 2);
    EXPECT_NE(journalText().find(L"2 pieces of rows cut at block ends made no whole row"), std::wstring::npos);
    fs::remove_all(mount);
}

/* With one Captain its own pieces are joined by its reader (no collector thread, no messages): every row once. */
TEST_F(ReadGrid, OneCaptainJoinsItsOwnPiecesAndReadsEveryRowOnce) {
    captainsOn(1);
    const std::string mount = root + "_mount";
    rawFile(mount);
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", mount.c_str());
    /* the whole row as it lies: runs of rows copied at once */
    const Read got = read("raw/rows", 24, {{0, 8, 0, 0}, {8, 16, 0, 0}}, 7000);
    EXPECT_EQ(got.read[0], QOV_OK);
    const std::vector<int64_t> all = rowNumbers(got.rows);
    ASSERT_EQ(all.size(), static_cast<size_t>(kRawRows));
    for (int64_t r = 0; r < kRawRows; ++r) ASSERT_EQ(all[static_cast<size_t>(r)], r);
    fs::remove_all(mount);
}

/*
** A damaged block fails the read of the Captain that holds it with a
** status, never a crash; the other Captains read their rows and the
** collector is never left waiting.
*/
TEST_F(ReadGrid, ADamagedBlockFailsItsCaptainsReadWithAStatusAndTheOthersFinish) {
    captainsOn(3);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> damage;
    } cases[] = {
        {"cut inside its header", [](std::vector<uint8_t>* b) { b->resize(20); }},
        {"a data offset past the block", [](std::vector<uint8_t>* b) { memset(b->data() + 12, 0x7F, 4); }},
        {"a row count past the block", [](std::vector<uint8_t>* b) { memset(b->data() + 24, 0x7F, 7); }},
        {"a chunk longer than the block",
         [](std::vector<uint8_t>* b) {
             int32_t at = 0;
             memcpy(&at, b->data() + 12, 4);
             memset(b->data() + at, 0x7F, 7);
         }},
        {"no signature", [](std::vector<uint8_t>* b) { (*b)[0] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeTable("risk/damaged", {{"cap0", 0, 0, 4}, {"cap1", HDFS_FLAG_COMPRESSED, 4, 6}, {"cap2", 0, 10, 3}},
                   "unused");
        const std::string file = root + "/nodes/cap1/blk_rd1";
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        in.close();
        c.damage(&bytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const Read got = read("risk/damaged", 0, std::vector<HdfsColumnRequest>(kNameLevel, kNameLevel + 2), 2);
        EXPECT_EQ(got.read[1], HDFS_S_BADBLOCK);
        EXPECT_TRUE(got.rows[1].empty());
        EXPECT_EQ(got.read[0], QOV_OK);
        EXPECT_EQ(got.rows[0].size(), 4u);
        EXPECT_EQ(got.rows[2].size(), 3u);
    }
}

/*
** Where the blocks are: a block missing on its Captain goes to the
** Captain of another replica in a second round and is read there; a
** block with no replica on a machine of the grid fails the open on every
** node with 0x84BFC83A.
*/
TEST_F(ReadGrid, AMissingBlockIsReadFromAnotherReplicaAndABlockOffTheGridFailsEveryNode) {
    captainsOn(3);
    storeTable("risk/moved", {{"cap0", 0, 0, 4}, {"cap1+cap2", 0, 4, 6}, {"cap2", 0, 10, 3}}, "unused");
    const std::vector<HdfsColumnRequest> req(kNameLevel, kNameLevel + 2);
    const Read first = read("risk/moved", 0, req, 4);
    /* the Captain that read the block first loses its replica */
    const bool onOne = first.rows[1].size() == 6;
    ASSERT_EQ(first.rows[1].size() + first.rows[2].size(), 9u);
    fs::remove(root + (onOne ? "/nodes/cap1/blk_rd1" : "/nodes/cap2/blk_rd1_r1"));
    const Read got = read("risk/moved", 0, req, 4);
    for (QovStatus st : got.open) EXPECT_EQ(st, QOV_OK);
    for (QovStatus st : got.read) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(got.rows[1].size(), onOne ? 0u : 6u);
    EXPECT_EQ(got.rows[2].size(), onOne ? 9u : 3u);
    EXPECT_EQ(sorted(got), sorted(first)) << "every row once, from the other replica";

    storeTable("risk/far", {{"cap0", 0, 0, 4}, {"far", 0, 4, 6}}, "unused");
    const Read none = read("risk/far", 0, req, 4);
    for (QovStatus st : none.open) EXPECT_EQ(st, HDFS_S_NOREPLICA);
}

}  // namespace
