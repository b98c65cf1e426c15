/*
** The end of a table and the text tables on a General and three Captains
** of threads: text tables in the direct mode (offsets in Captain order, a
** head that cannot create the file) and through the store's stand-in
** (every Captain's text joined in order, cut into small blocks); the end
** of a helper-mode table joining, or after a failure deleting, the node
** files the Captains report; the end of a direct-mode write.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "grid/cube/hdfs/hdfstable_test.h"
#include "grid/cube/hdfs/hdfswriter.h"
#include "grid/cube/hdfs/hdfswriter_internal.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/hdfs.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kCaptains = 3;

std::string fileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The order of set-up matters: Bound comes first because the settings go into its handle k.h, and
// it is taken down last. The direct or helper mode is not chosen here; each test does it through
// QOVMPI_MAPRHDFSPREFIX.
struct EndGrid : hdfst::Bound {
    cqtest::Grid grid;
    std::string dir = "/tmp/hdfsend_" + std::to_string(getpid());
    std::string root = dir + "/store";
    void SetUp() override {
        hdfst::Bound::SetUp();
        fs::remove_all(dir);
        fs::create_directories(dir + "/mount");
        cqtest::install(grid, kCaptains);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
    }
    void TearDown() override {
        // Both globals are cleared while the grid member still exists, so neither is left pointing
        // at a destroyed grid.
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        fs::remove_all(dir);
        hdfst::Bound::TearDown();
    }
    // The descriptor keeps the caller's pointer, so name must outlive it. Replace is set so that a
    // test can write the same table again.
    static HdfsTableDescriptor named(const char* name) {
        HdfsTableDescriptor d{};
        d.name = name;
        d.nameLength = static_cast<int32_t>(strlen(name));
        d.options = HDFS_OPT_REPLACE;
        return d;
    }
    /* Every node writes its text (rank r the pieces of texts[r], the General's last) from byte start[r]. */
    std::vector<QovStatus> csv(const HdfsTableDescriptor& d, const std::vector<std::vector<std::string>>& texts,
                               const std::vector<int64_t>& start = {}) {
        auto node = [&](int32_t r) {
            const std::vector<std::string>& mine = texts[static_cast<size_t>(r)];
            // Sized once before linking: the next pointers point into this vector and would dangle
            // if it grew.
            std::vector<HdfsTextPiece> chain(mine.size());
            int64_t total = 0;
            for (size_t i = 0; i < mine.size(); ++i) {
                chain[i] = {static_cast<int64_t>(mine[i].size()), mine[i].data(),
                            i + 1 < mine.size() ? &chain[i + 1] : nullptr};
                total += chain[i].length;
            }
            const int64_t from = start.empty() ? 0 : start[static_cast<size_t>(r)];
            return WriteCSVFile(&d, chain.empty() ? nullptr : chain.data(), total, from, r, grid.t.commWorld,
                                k.h->defaultJournal);
        };
        // The General must run with the Captains: its loop over their lengths, or its gather of
        // their names, blocks until each has answered.
        return cqtest::run(grid, node, [&] { return node(kCaptains); });
    }
    /* A table of the stand-in read back: its blocks' bytes in order, or "missing". */
    std::string storeTable(const char* name, size_t* blocks = nullptr) {
        QovHdfsStore* s = nullptr;
        EXPECT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> list;
        // Stays when the store has no such table, which sets it apart from a table without bytes,
        // given as an empty text.
        std::string out = "missing";
        if (s->ops->listBlocks(s, name, &list) == QOV_OK) {
            out.clear();
            for (const QovHdfsBlock& b : list) {
                int64_t size = 0;
                const int fd = s->ops->openBlock(s, b.file.c_str(), &size);
                EXPECT_GE(fd, 0);
                std::string bytes(static_cast<size_t>(size), '\0');
                EXPECT_EQ(fullRead(fd, bytes.data(), size), 0);
                close(fd);
                out += bytes;
            }
        }
        if (blocks != nullptr) *blocks = list.size();
        qovhHdfsLocalClose(s);
        return out;
    }
    /* Pieces of the stand-in left unjoined. */
    size_t pieces() {
        const fs::path p = root + "/names/.pieces";
        if (!fs::exists(p)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator{}));
    }
};

TEST_F(EndGrid, DirectTextTablesHoldEveryCaptainsTextInCaptainOrder) {
    // A prefix selects the direct mode, where the General hands out offsets: lengths 10, 0 and 5
    // get 0, 10 and 10. In the second case the skipped bytes do not count: lengths 4, 8 and 4 get
    // 0, 4 and 12.
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", (dir + "/mount").c_str());
    const struct Case {
        const char* what;
        std::vector<std::vector<std::string>> texts; /* Captains 0..2, then the General */
        std::vector<int64_t> start;
        std::string file;
    } cases[] = {
        {"10, 0 and 5 bytes", {{"0123456789"}, {}, {"abcde"}, {}}, {}, "0123456789abcde"},
        {"chains with empty pieces and leading bytes skipped",
         {{"xx", "", "a,1\n"}, {"b,2\n", "c,", "3\n"}, {"skip", "d,4\n"}, {}},
         {2, 0, 4, 0},
         "a,1\nb,2\nc,3\nd,4\n"},
        {"the General's text is not written", {{"one\n"}, {"two\n"}, {}, {"head\n"}}, {}, "one\ntwo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HdfsTableDescriptor d = named("out/rows.csv");
        // The table is the same for all cases, so the 8 bytes of the last one also show that the
        // 16 bytes before it were replaced, not overwritten from the start.
        for (QovStatus st : csv(d, c.texts, c.start)) EXPECT_EQ(st, QOV_OK);
        EXPECT_EQ(fileText(dir + "/mount/out/rows.csv"), c.file) << "no suffix and nothing between the parts";
    }
}

TEST_F(EndGrid, ADirectTextTableTheHeadCannotCreateFailsOnEveryNodeAndWritesNothing) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", (dir + "/mount").c_str());
    std::ofstream(dir + "/mount/kept.csv") << "older";
    const struct {
        const char* what;
        const char* name;
        uint32_t options;
    } cases[] = {
        {"an existing table without replace", "kept.csv", 0},
        {"a name leaving the mounted directory", "../escape.csv", HDFS_OPT_REPLACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HdfsTableDescriptor d = named(c.name);
        d.options = c.options;
        // Only the General meets the error. It sends -1 as the offset, which keeps the Captains
        // from writing, and the agreement takes the smallest status, so its refusal reaches them.
        for (QovStatus st : csv(d, {{"abc"}, {"de"}, {"f"}, {}})) EXPECT_EQ(st, HDFS_S_NOCREATE);
    }
    EXPECT_EQ(fileText(dir + "/mount/kept.csv"), "older");
    EXPECT_FALSE(fs::exists(dir + "/escape.csv"));
    // A start equal to the length is allowed and means no text: Captain 1 skips both bytes of its
    // 2. One byte further, 3 of 2, is refused.
    const HdfsTableDescriptor d = named("late.csv");
    for (QovStatus st : csv(d, {{"abc"}, {"de"}, {"f"}, {}}, {0, 2, 0, 0})) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(fileText(dir + "/mount/late.csv"), "abcf");
    for (QovStatus st : csv(d, {{"abc"}, {"de"}, {"f"}, {}}, {0, 3, 0, 0}))
        EXPECT_EQ(st, HDFS_S_BADDESC) << "a start past a Captain's text is refused everywhere";
}

TEST_F(EndGrid, HelperTextTablesJoinTheCaptainsTextsInOrderCutAnywhere) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    HdfsTableDescriptor d = named("/text/rows.csv");
    d.blockSize = 7; /* blocks end inside lines */
    const std::vector<QovStatus> st =
        csv(d, {{"a,1\nb,", "2\n"}, {}, {"skip", "c,3\nd,4\n"}, {"head\n"}}, {0, 0, 4, 0});
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    size_t blocks = 0;
    EXPECT_EQ(storeTable("/text/rows.csv", &blocks), "a,1\nb,2\nc,3\nd,4\n") << "the General gives no text";
    // Each text of 8 bytes is cut into 7 + 1, and a block never spans two Captains, hence 4 blocks
    // and not the 3 of one 16-byte run.
    EXPECT_EQ(blocks, 4u) << "8 bytes of each Captain with text, in blocks of 7";
    EXPECT_EQ(pieces(), 0u) << "no piece is left unjoined, none of the General's either";

    /* a helper without a writer for one node: the others' texts are joined and the caller hears of it */
    fs::create_directories(root + "/inject");
    std::ofstream(root + "/inject/open20") << "";
    // The refusal of request 20 gives HDFS_S_NOFILE, which does not stop the join: no names are
    // reported, the table is made empty, and the status is returned after the join succeeded.
    for (QovStatus s : csv(d, {{"x\n"}, {}, {}, {}})) EXPECT_EQ(s, HDFS_S_NOFILE);
    EXPECT_EQ(storeTable("/text/rows.csv"), "") << "replaced by a table without the refused text";
}

/* Helper-mode ends: every node's state reports the node file its helper built, or none. */
struct HelperEnd : EndGrid {
    std::vector<HdfsTableDescriptor> ds = std::vector<HdfsTableDescriptor>(kCaptains + 1, named("/t/joined"));
    /* Node files of the stand-in holding text, one per Captain that has one (empty: none). */
    void nodeFiles(const std::vector<std::string>& texts) {
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        for (int32_t r = 0; r <= kCaptains; ++r) {
            // The descriptor owns the state from here on; TermHDFSData releases it, so the states
            // must be built anew before each end.
            HdfsWriterState* w = new HdfsWriterState;
            w->rank = r;
            w->headRank = kCaptains;
            w->head = r == kCaptains;
            w->comm = grid.t.commWorld;
            w->direct = false;
            w->descriptor = &ds[static_cast<size_t>(r)];
            ds[static_cast<size_t>(r)].state = w;
            if (r == kCaptains || texts[static_cast<size_t>(r)].empty()) continue;
            QovHdfsPieceSpec spec{"/t/joined", 4, 1, 1, 0, 0, nullptr, 0, 1};
            QovHdfsPiece* p = nullptr;
            ASSERT_EQ(s->ops->pieceOpen(s, &spec, "node", &p), QOV_OK);
            const std::string& t = texts[static_cast<size_t>(r)];
            ASSERT_EQ(s->ops->pieceAppend(p, t.data(), static_cast<int64_t>(t.size())), QOV_OK);
            int64_t z = 0;
            // The name and count go straight into the state, where HdfsReadEndReply would put them
            // after a write and where ConcatFiles gathers them.
            ASSERT_EQ(s->ops->pieceFinish(p, &w->nodeFile, &w->nodeFileCount, &z), QOV_OK);
        }
        qovhHdfsLocalClose(s);
    }
    std::vector<QovStatus> term(QovStatus status) {
        auto node = [&](int32_t r) {
            HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
            const QovStatus st = TermHDFSData(&d, status);
            EXPECT_EQ(d.state, nullptr) << "the end releases the state";
            return st;
        };
        return cqtest::run(grid, node, [&] { return node(kCaptains); });
    }
};

TEST_F(HelperEnd, TheEndJoinsTheReportedNodeFilesOrDeletesThemAfterAFailure) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    // given is the write's status, result what all nodes return. QOV_OK and HDFS_S_NOFILE lead to
    // the join, any other status to the delete. A successful end returns the given status, so
    // HDFS_S_NOFILE survives the join; in the last case the General alone sees HDFS_S_CONCAT, the
    // agreement spreads it, and all nodes then delete the pieces.
    const struct {
        const char* what;
        QovStatus given;
        const char* inject;
        QovStatus result;
        std::string table;
    } cases[] = {
        {"a write that succeeded", QOV_OK, nullptr, QOV_OK, "first,second,third"},
        {"a node that had no file and no rows", HDFS_S_NOFILE, nullptr, HDFS_S_NOFILE, "first,second,third"},
        {"a failed write", HDFS_S_FAILED, nullptr, HDFS_S_FAILED, "missing"},
        {"a join the helper refuses", QOV_OK, "join", HDFS_S_CONCAT, "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nodeFiles({"first,", "second,", "third"});
        if (c.inject != nullptr) {
            fs::create_directories(root + "/inject");
            std::ofstream(root + "/inject/" + std::string(c.inject)) << "";
        }
        for (QovStatus st : term(c.given)) EXPECT_EQ(st, c.result);
        EXPECT_EQ(storeTable("/t/joined"), c.table);
        EXPECT_EQ(pieces(), 0u) << "every node file is joined or deleted";
        // Without this the next case would find this case's table where it expects none.
        fs::remove_all(root + "/names/t");
    }
}

TEST_F(HelperEnd, WithoutReportedFilesTheJoinMakesAnEmptyTableAndTheDeleteSendsNothing) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", nullptr);
    // The General still sends the join with 0 reported names, which is what creates the table.
    nodeFiles({"", "", ""});
    for (QovStatus st : term(QOV_OK)) EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(storeTable("/t/joined"), "");
    /* no name to delete: no helper is started, so a missing script cannot fail the end */
    qovh_set_text(k.h, "OSENV.QOVMPI_DIR", (dir + "/noscripts").c_str());
    // The first end released the states, so new ones are needed. DeleteBlocks returns once the
    // longest name is 0, before a channel is opened, and the given status comes back instead of a
    // helper error.
    nodeFiles({"", "", ""});
    for (QovStatus st : term(HDFS_S_FAILED)) EXPECT_EQ(st, HDFS_S_FAILED);
}

TEST_F(EndGrid, TheEndOfADirectWriteChecksTheLastSlotAndKeepsTheTable) {
    hdfst::Env prefix("QOVMPI_MAPRHDFSPREFIX", (dir + "/mount").c_str());
    hdfst::Env pwd("QOVMPI_YXUHDAT_PASSWORD_FILE", nullptr);
    hdfst::Table t;
    const std::vector<uint8_t> rows = hdfst::Table::rows(300);
    // Both statuses must come back unchanged: after a success the General first reads the last
    // slot's signature, after a failure DeleteBlocks returns at once in the direct mode.
    for (QovStatus given : {QOV_OK, HDFS_S_FAILED}) {
        SCOPED_TRACE(given);
        HdfsTableDescriptor proto = named("risk/ended");
        proto.rowLength = 36;
        proto.blockSize = 1000;
        proto.columns = t.cols;
        proto.columnCount = 3;
        proto.allColumns = 1;
        std::vector<HdfsTableDescriptor> ds(kCaptains + 1, proto);
        auto captain = [&](int32_t r) {
            HdfsTableDescriptor& d = ds[static_cast<size_t>(r)];
            QovStatus st = WriteHDFSData(&d, rows.data() + r * 100 * 36, 100 * 36, nullptr);
            const QovStatus end = WriteHDFSData(&d, nullptr, 0, nullptr);
            if (st == QOV_OK) st = end;
            // The end runs even after a failed write: leaving early would keep the other nodes
            // waiting in its agreements.
            const QovStatus term = TermHDFSData(&d, given);
            EXPECT_EQ(d.state, nullptr);
            return st != QOV_OK ? st : term;
        };
        auto head = [&] {
            HdfsTableDescriptor& d = ds[kCaptains];
            QovStatus st = WriteHDFSData(&d, nullptr, 0, nullptr);
            if (st == QOV_OK) st = WriteHDFSData(&d, nullptr, 0, nullptr);
            const QovStatus term = TermHDFSData(&d, given);
            EXPECT_EQ(d.state, nullptr);
            return st != QOV_OK ? st : term;
        };
        for (QovStatus st : cqtest::run(grid, captain, head)) EXPECT_EQ(st, given);
        EXPECT_GE(fs::file_size(dir + "/mount/risk/ended.yxuhdat"), 3u * 4096)
            << "nothing is deleted in the direct mode";
        // Without a state there is no communicator to agree over, so the given failure is not
        // passed on and the result is QOV_OK.
        HdfsTableDescriptor none{};
        EXPECT_EQ(TermHDFSData(&none, HDFS_S_FAILED), QOV_OK) << "no state: nothing to end";
        EXPECT_EQ(TermHDFSData(nullptr, QOV_OK), QOV_OK);
    }
}

struct HelperReply : hdfst::Bound {};

/* A helper whose replies are the given bytes: every write goes, reads give at most 5 bytes, then the end. */
struct CannedHelper {
    // The process record points back to this object, so a copy would read through the original's
    // bytes.
    CannedHelper(const CannedHelper&) = delete;
    QovelsProcess p{};
    std::vector<uint8_t> bytes;
    size_t at = 0;
    explicit CannedHelper(std::vector<uint8_t> b) : bytes(std::move(b)) {
        p.host = this;
        p.write = [](QovelsProcess*, const void*, int64_t, void*) { return int32_t{0}; };
        p.read = [](QovelsProcess* q, void* buf, int64_t len, void*) {
            CannedHelper* c = static_cast<CannedHelper*>(q->host);
            // At most 5 bytes a call, so the 8-byte total and a name of 9 bytes take several
            // reads; 0 at the end tells the reader that the reply is over.
            const int64_t n = std::min<int64_t>({len, 5, static_cast<int64_t>(c->bytes.size() - c->at)});
            if (n > 0) memcpy(buf, c->bytes.data() + c->at, static_cast<size_t>(n));
            c->at += static_cast<size_t>(n);
            return n;
        };
    }
};

std::vector<uint8_t> words(std::initializer_list<int32_t> w, const std::string& tail = std::string()) {
    std::vector<uint8_t> b(w.size() * 4);
    memcpy(b.data(), std::data(w), b.size());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

/*
** The helper's status, service-information and end replies cut short or
** with words overwritten by extremes, a few hundred in all: each reader
** gives its status or what a whole reply holds, never a crash or a read
** past the reply.
*/
TEST_F(HelperReply, DamagedStatusServiceAndEndRepliesGiveStatusesNeverACrash) {
    struct Reply {
        const char* what;
        std::vector<uint8_t> good;
        int32_t reader; /* 0 status, 1 service information, 2 end reply */
    } replies[] = {
        {"a status with its text", words({7, 13}, "no space left"), 0},
        {"service information", words({0, 0, 0, 1, 4000, 4001, 6}), 1},
        {"an end reply", words({0, 0, 9}, "node.part" + std::string("\0\0\0\0\0\0\0\0", 8)), 2},
    };
    /* the end reply's count word after the 8-byte total */
    replies[2].good.insert(replies[2].good.end(), {3, 0, 0, 0});
    // Negative and huge lengths, and 65537, one more than the longest node file name
    // HdfsReadEndReply takes.
    const int32_t extremes[] = {-1, INT32_MIN, INT32_MAX, 1 << 30, 65537, 0};
    std::mt19937 random(111);
    int read = 0;
    for (const Reply& r : replies)
        for (int m = 0; m < 120; ++m) {
            std::vector<uint8_t> b = r.good;
            // Mutations below the reply's size cut it to m bytes, so each shorter length occurs
            // once; the rest overwrite one word. The 33-byte end reply gets 33 cuts and 87
            // overwrites.
            if (m < static_cast<int>(b.size())) {
                b.resize(static_cast<size_t>(m));
            } else {
                // Offsets are rounded down to a multiple of 4; in a reply of 33 bytes the last one
                // is 32, where only one byte is left to overwrite.
                const size_t at = (random() % b.size()) & ~size_t{3};
                const int32_t v = extremes[random() % std::size(extremes)];
                memcpy(b.data() + at, &v, std::min<size_t>(4, b.size() - at));
            }
            SCOPED_TRACE(testing::Message() << r.what << ", mutation " << m);
            CannedHelper helper(b);
            HadoopCommChannel ch{&helper.p, nullptr, nullptr, k.h->defaultJournal, nullptr};
            if (r.reader == 0) {
                const int32_t code = GetRCAndMessages(&ch, nullptr, ch.journal);
                if (m < static_cast<int>(r.good.size())) {
                    EXPECT_EQ(code, 1) << "a cut status is unreadable";
                }
            } else if (r.reader == 1) {
                HdfsServiceInfo info{};
                const QovStatus st = HdfsRequestServiceInfo(&ch, &info);
                EXPECT_TRUE(st == QOV_OK || st == HDFS_S_SERVICEINFO) << std::hex << st;
                if (m < static_cast<int>(r.good.size())) {
                    EXPECT_EQ(st, HDFS_S_SERVICEINFO);
                }
                read += st == QOV_OK;
            } else {
                HdfsWriterState w;
                w.journal = ch.journal;
                const QovStatus st = HdfsReadEndReply(&ch, &w);
                EXPECT_TRUE(st == QOV_OK || st == HDFS_S_ENDREPLY || st == HDFS_S_FAILED) << std::hex << st;
                if (m < static_cast<int>(r.good.size())) {
                    EXPECT_NE(st, QOV_OK);
                }
                if (st == QOV_OK) {
                    ++read;
                    EXPECT_LE(w.nodeFile.size(), r.good.size());
                }
            }
            EXPECT_LE(helper.at, b.size());
        }
    // Guards against readers that refuse everything, with which the checks above would pass too.
    EXPECT_GT(read, 0) << "a word changed where nothing is checked still reads";
}

}  // namespace
