/*
** The store stand-in: its name rules, pieces cut into block files with
** their replicas, joins in order, removal, and the start-script program
** speaking the script requests through the process launch.
*/
#include "qov/hdfs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qov/ext/qovels.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

struct Store : ::testing::Test {
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the path, hence the clearing in both SetUp and TearDown.
    std::string root = "/tmp/hdfs_test_" + std::to_string(getpid());
    QovHdfsStore* s = nullptr;
    void SetUp() override {
        fs::remove_all(root);
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        for (const char* h : {"nodea", "nodeb", "nodec"}) fs::create_directories(root + "/nodes/" + h);
    }
    void TearDown() override {
        qovhHdfsLocalClose(s);
        fs::remove_all(root);
    }
    /* A piece of bytes written from host; its name. */
    std::string piece(const char* table, const std::string& bytes, int64_t blockSize, int32_t copies, const char* host,
                      int32_t* y = nullptr) {
        // Row width 4 is the fixed part the tests build on: the row counts they expect in block
        // headers are data bytes divided by 4. The last field is 0 because these are not text
        // pieces.
        QovHdfsPieceSpec spec{table, blockSize, copies, 4, 62, 0, nullptr, 0, 0};
        QovHdfsPiece* p = nullptr;
        // EXPECT is used because ASSERT needs a function returning void. The null check below
        // takes over the early return, and the caller then gets an empty name.
        EXPECT_EQ(s->ops->pieceOpen(s, &spec, host, &p), QOV_OK);
        if (p == nullptr) return {};
        EXPECT_EQ(s->ops->pieceAppend(p, bytes.data(), static_cast<int64_t>(bytes.size())), QOV_OK);
        std::string name;
        int32_t blocks = 0;
        int64_t z = 0;
        EXPECT_EQ(s->ops->pieceFinish(p, &name, &blocks, &z), QOV_OK);
        EXPECT_EQ(z, static_cast<int64_t>(bytes.size()));
        if (y != nullptr) *y = blocks;
        return name;
    }
    // Reads a whole block file, header included, from the directory of the block's host. A file
    // that can't be opened gives an empty string, so check the size before reading at fixed
    // offsets.
    std::string readBlock(const QovHdfsBlock& b) {
        std::string path = root + "/nodes/" + b.host + "/" + b.file;
        FILE* f = fopen(path.c_str(), "rb");
        std::string out;
        if (f == nullptr) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
        return out;
    }
    // Counts the files under all nodes together, so each replica counts for itself: a block with
    // two copies adds 2.
    int32_t files() {
        int32_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root + "/nodes"))
            if (e.is_regular_file()) ++n;
        return n;
    }
};

TEST(HdfsStandin, NameRules) {
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"/cubes/c_0000000001.yxurdat", true}, {"rel/name", true},     {"/", false},         {"", false},
        {"/a//b", false},                      {"/a/../b", false},     {"..", false},        {"/a/./b", false},
        {"/a/b/", false},                      {"/a/\nb", false},      {"/.pieces/p1", true},
    };
    // Dots are refused only as the whole components "." and "..": "/.pieces/p1" passes although a
    // component begins with a dot. A leading slash is optional, while an empty component, a
    // trailing slash or a newline fails.
    for (const auto& c : cases) EXPECT_EQ(qovhHdfsNameOk(c.name), c.ok) << c.name;
    // One plain component with no forbidden character, so its length alone is what gets it
    // refused.
    EXPECT_FALSE(qovhHdfsNameOk(std::string(1024, 'a').c_str()));
    QovHdfsStore* s = nullptr;
    EXPECT_EQ(qovhHdfsLocalOpen("relative/root", &s), QOVH_HDFS_S_NAME);
}

TEST_F(Store, PiecesAreCutIntoBlocksWithReplicasOnDistinctNodes) {
    std::string bytes(10 * 4 + 2, 'x');   /* 42 bytes of 4-byte rows, 16 bytes a block: 16, 16, 10 */
    // The pattern repeats after 26 bytes, which is out of step with the 16-byte blocks: they begin
    // with 'a', 'q' (16) and 'g' (32 - 26 = 6). Blocks joined in the wrong order would therefore
    // differ from the input.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    int32_t y = 0;
    const std::string p = piece("/t/x.yxurdat", bytes, 16, 2, "nodeb", &y);
    EXPECT_EQ(y, 3);
    ASSERT_EQ(s->ops->join(s, "/t/x.yxurdat", {p}), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, "/t/x.yxurdat", &blocks), QOV_OK);
    // Three blocks of two copies each. The copies of a block stand next to each other, so entry k
    // belongs to block k / 2, and the even entries are the preferred copies.
    ASSERT_EQ(blocks.size(), 6u);
    std::string joined;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const QovHdfsBlock& b = blocks[k];
        EXPECT_EQ(b.number, static_cast<int32_t>(k / 2));
        EXPECT_EQ(b.preferred, k % 2 == 0 ? 1 : 0);
        EXPECT_EQ(b.host, k % 2 == 0 ? "nodeb" : "nodea") << "the writer's node first, then another";
        const std::string f = readBlock(b);
        // Guards the fixed-offset reads below, which reach up to byte 32, against a short or
        // unreadable file.
        ASSERT_GE(f.size(), 48u);
        EXPECT_EQ(f.substr(0, 8), "YXUHDAT ");
        int32_t offset = 0, rowLen = 0;
        int64_t rows = 0;
        memcpy(&offset, f.data() + 12, 4);
        memcpy(&rowLen, f.data() + 16, 4);
        memcpy(&rows, f.data() + 24, 8);
        EXPECT_EQ(rowLen, 4);
        // A partial row is not counted: the blocks of 16, 16 and 10 bytes hold 4, 4 and 2 rows.
        // The last 2 bytes are stored all the same, as the comparison of the joined data shows.
        EXPECT_EQ(rows, static_cast<int64_t>(b.bytes / 4));
        // One copy of each block is enough; adding both would double the data. The data start
        // comes from the header's own offset field, not from an assumed header size.
        if (k % 2 == 0) joined += f.substr(static_cast<size_t>(offset));
        struct stat st{};
        ASSERT_EQ(stat((root + "/nodes/" + b.host + "/" + b.file).c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries. Blocks are readable and
        // writable by their owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(joined, bytes);
    struct stat st{};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    /* the piece is gone after the join; the table cannot be made twice */
    EXPECT_EQ(s->ops->remove(s, p.c_str()), QOVH_HDFS_S_MISSING);
    // The taken name decides the answer even though the list of pieces is empty.
    EXPECT_EQ(s->ops->join(s, "/t/x.yxurdat", {}), QOVH_HDFS_S_EXISTS);
    EXPECT_EQ(s->ops->remove(s, "/t/x.yxurdat"), QOV_OK);
    // Removing the table has to take the replicas on the second node too, six files in all.
    EXPECT_EQ(files(), 0);
}

TEST_F(Store, JoinKeepsThePiecesOrderAndRemovingAPieceRemovesItsBlocks) {
    // The block size of 1 MiB makes each 8-byte piece a single block, and each piece is written
    // from a different node. The host of a listed block thus tells which piece it came from.
    const std::string a = piece("/j.yxurdat", std::string(8, 'a'), 1 << 20, 1, "nodec");
    const std::string b = piece("/j.yxurdat", std::string(8, 'b'), 1 << 20, 1, "nodea");
    const std::string c = piece("/j.yxurdat", std::string(8, 'c'), 1 << 20, 1, "nodeb");
    EXPECT_EQ(s->ops->remove(s, c.c_str()), QOV_OK);
    // Joined against the order of writing, so that the listing can show that the order of the list
    // counts and not the age of the pieces.
    ASSERT_EQ(s->ops->join(s, "/j.yxurdat", {b, a}), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, "/j.yxurdat", &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].host, "nodea");
    EXPECT_EQ(blocks[1].host, "nodec");
    // One file each for a and b: the removed piece c has left no block on nodeb, and the join has
    // left no second copy of the data.
    EXPECT_EQ(files(), 2);
    // No such table exists in this test, yet the answer is the name status and not the missing
    // one: the name is judged first.
    EXPECT_EQ(s->ops->join(s, "/k.yxurdat", {"/t/x.yxurdat"}), QOVH_HDFS_S_NAME) << "only pieces are joined";
}

TEST_F(Store, BlockFilesAreOpenedAndLinkedOnlyByPlainName) {
    const std::string p = piece("/o.yxurdat", std::string(4, 'z'), 16, 1, "nodea");
    ASSERT_EQ(s->ops->join(s, "/o.yxurdat", {p}), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, "/o.yxurdat", &blocks), QOV_OK);
    int64_t size = 0;
    // The block is found by file name alone, with no host given. The descriptor belongs to the
    // caller, who must close it; a refusal is a negative number.
    const int fd = s->ops->openBlock(s, blocks[0].file.c_str(), &size);
    ASSERT_GE(fd, 0);
    // The data is 4 bytes, so the size reported takes in the header as well.
    EXPECT_GT(size, 4);
    close(fd);
    // Block file names are held to stricter rules than table names: a slash anywhere or a leading
    // dot is refused, though both are allowed in a table name.
    for (const char* bad : {"../nodes/nodea", "/etc/passwd", "", ".hidden", "a/b"})
        EXPECT_LT(s->ops->openBlock(s, bad, &size), 0) << bad;
    const std::string dir = root + "/links";
    fs::create_directories(dir);
    std::string link;
    // The directory must be absolute and is made beforehand here. The path of the new symbolic
    // link comes back in the last argument.
    ASSERT_EQ(s->ops->linkBlock(s, blocks[0].file.c_str(), dir.c_str(), &link), QOV_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(s->ops->linkBlock(s, "../x", dir.c_str(), &link), QOVH_HDFS_S_NAME);
    EXPECT_EQ(s->ops->linkBlock(s, blocks[0].file.c_str(), "relative", &link), QOVH_HDFS_S_NAME);
}

/* ------------------------------------------------------ The start scripts */

/* Blocks the writer built: caller words, key lists, flags and trailer in the header, the area as it came. */
TEST_F(Store, BuiltBlocksKeepTheirHeaderPartsAndTrailerAndEachIsABlockOfItsOwn) {
    const int32_t words[2] = {7, -3};
    const int32_t keys[2] = {0, 0}; /* list A and list B, both empty */
    QovHdfsPieceSpec spec{"/b/built", 64, 1, 4, 62, 0, nullptr, 0, 0};
    // Set after the initializer and compared with the header later, so the flags must reach the
    // block file unchanged.
    spec.flags = 0x4 | 0x8 | QOVH_HDFS_FLAG_ENCIPHERED;
    spec.callerWords = reinterpret_cast<const uint8_t*>(words);
    spec.callerBytes = 8;
    spec.keys = reinterpret_cast<const uint8_t*>(keys);
    spec.keyBytes = 8;
    QovHdfsPiece* p = nullptr;
    ASSERT_EQ(s->ops->pieceOpen(s, &spec, "nodea", &p), QOV_OK);
    uint8_t salt[16];
    // Sixteen different bytes, 0xA0 to 0xAF, so that a shifted or reordered salt fails the
    // comparison.
    for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string area(32, 'c');
    ASSERT_EQ(s->ops->pieceAppend(p, "rowsrows", 8), QOV_OK);
    // The 8 bytes of rows fill only part of a 64-byte block, so the built block has to close that
    // one first. The count of 5 is chosen to differ from 32 / 4 = 8, which shows whether the
    // writer's number is kept.
    ASSERT_EQ(s->ops->pieceBlock(p, area.data(), 32, 5, 0x1234, salt), QOV_OK);
    // The two refused calls must leave the piece as it was: it can still be finished, and it still
    // counts two blocks.
    EXPECT_EQ(s->ops->pieceBlock(p, area.data(), 0, 5, 0x1234, salt), QOVH_HDFS_S_FORMAT) << "an empty block";
    EXPECT_EQ(s->ops->pieceBlock(p, area.data(), 32, 5, 0x1234, nullptr), QOVH_HDFS_S_FORMAT) << "no salt";
    std::string name;
    int32_t y = 0;
    int64_t z = 0;
    ASSERT_EQ(s->ops->pieceFinish(p, &name, &y, &z), QOV_OK);
    EXPECT_EQ(y, 2) << "the rows before the built block stay a block of their own";
    ASSERT_EQ(s->ops->join(s, "/b/built", {name}), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, "/b/built", &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    const std::string b = readBlock(blocks[1]);
    // These readers copy with memcpy, as the offsets promise no alignment, and check no bounds.
    // The size assertion has to come before their first use.
    auto i32 = [&](size_t at) {
        int32_t v = 0;
        memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto i64 = [&](size_t at) {
        int64_t v = 0;
        memcpy(&v, b.data() + at, 8);
        return v;
    };
    /* 44 fixed, 8 of caller words, 8 of key lists: the trailer at 64, the area at 96 */
    ASSERT_EQ(b.size(), 96u + 32u);
    // The parts end at 44 + 8 + 8 = 60, and the trailer begins at the next multiple of 16, which
    // is 64. Its 32 bytes are the version (4), the caller's word (4), the length (8) and the salt
    // (16), so the data begins at 96.
    EXPECT_EQ(i32(QOVH_HDFS_HDR_OFFSET), 96);
    EXPECT_EQ(i32(QOVH_HDFS_HDR_FLAGS), spec.flags);
    EXPECT_EQ(i64(QOVH_HDFS_HDR_ROWS), 5) << "the writer's row count, not the area's bytes over the row width";
    EXPECT_EQ(i32(QOVH_HDFS_HDR_WORDS), 8);
    EXPECT_EQ(i32(44), 7);
    EXPECT_EQ(i32(48), -3);
    EXPECT_EQ(i32(52), 0);
    EXPECT_EQ(i32(56), 0);
    EXPECT_EQ(i32(64), 1) << "trailer version";
    EXPECT_EQ(i32(68), 0x1234);
    EXPECT_EQ(i64(72), 32) << "the cipher length";
    EXPECT_EQ(memcmp(b.data() + 80, salt, 16), 0);
    EXPECT_EQ(b.substr(96), area);
    const std::string first = readBlock(blocks[0]);
    // The block cut from plain rows has its data at 96 too, as it belongs to the same piece with
    // the same header parts.
    EXPECT_EQ(first.substr(96), "rowsrows");
    memcpy(&z, first.data() + QOVH_HDFS_HDR_ROWS, 8);
    // Here the count is derived, 8 bytes over a row width of 4, unlike the built block beside it.
    EXPECT_EQ(z, 2);
    /* a text piece takes no built block */
    QovHdfsPieceSpec text{"/b/text", 8, 1, 1, 0, 0, nullptr, 0, 1};
    ASSERT_EQ(s->ops->pieceOpen(s, &text, "nodea", &p), QOV_OK);
    EXPECT_EQ(s->ops->pieceBlock(p, area.data(), 32, 1, 0, salt), QOVH_HDFS_S_FORMAT);
    // This piece is not finished, so it has to be given up explicitly.
    s->ops->pieceAbandon(p);
}

// Fixture for programs started through the qovels extension. The extension is loaded from the test
// kernel and released in TearDown, while the kernel member is still alive. TearDown also runs
// after a failed SetUp, hence its null check.
struct Launch : ::testing::Test {
    qovt::Kernel k;
    QovelsExt* x = nullptr;
    void SetUp() override {
        x = reinterpret_cast<QovelsExt*>(k.h->qovExtensionLoad(k.h, L"qovels", 6, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) k.h->qovExtensionRelease(k.h, &x->base);
    }
    // Launches a command and hands back the process, or null with the reason in st. The caller
    // owns the process and ends it with wait and then destroy.
    QovelsProcess* start(const wchar_t* cmd, QovStatus* st, int32_t word = QOVELS_WORD_CHANNEL) {
        QovelsLaunch req{};
        req.command = cmd;
        req.word = word;
        QovelsProcess* p = nullptr;
        *st = x->launch(x, &req, &p);
        return p;
    }
    // Collects output until a read gives 0 or a negative number, so an error ends it just like the
    // end of the output. It blocks for as long as the program keeps its output open.
    std::string readAllOf(QovelsProcess* p) {
        std::string out;
        char b[256];
        int64_t n;
        while ((n = p->read(p, b, sizeof b, nullptr)) > 0) out.append(b, static_cast<size_t>(n));
        return out;
    }
};

TEST_F(Launch, CommandsSplitAtBlanksAndQuotesWithoutAShell) {
    QovStatus st = 0;
    // The quotes keep the two blanks inside one argument. A shell would end the command at the
    // semicolon and replace $HOME; here both arrive at echo as plain characters.
    QovelsProcess* p = start(L"/bin/echo \"a  b\" c;$HOME", &st);
    ASSERT_EQ(st, QOV_OK);
    EXPECT_EQ(readAllOf(p), "a  b c;$HOME\n");
    EXPECT_EQ(p->wait(p), 0);
    p->destroy(p);
    EXPECT_EQ(start(L"/bin/echo \"open", &st), nullptr);
    EXPECT_EQ(st, QOV_S_BADARG);
    EXPECT_EQ(start(L"/bin/echo x", &st, 3), nullptr);
    EXPECT_EQ(st, QOV_S_BADARG);
    // A program that can't be started is reported by the launch itself, not through a later exit
    // status.
    EXPECT_EQ(start(L"/no/such/program", &st), nullptr);
    EXPECT_EQ(st, QOV_S_FAILED);
}

TEST_F(Launch, WritingToAnEndedProcessFailsWithoutEndingTheCaller) {
    QovStatus st = 0;
    QovelsProcess* p = start(L"/bin/true", &st);
    ASSERT_EQ(st, QOV_OK);
    // Waiting first makes sure the reader is gone before the write.
    EXPECT_EQ(p->wait(p), 0);
    std::vector<char> big(1 << 20, 'x');
    // Writing to a pipe or socket without a reader raises SIGPIPE, which by default ends the
    // process. Reaching the next line is therefore part of the check, along with the nonzero
    // result.
    EXPECT_NE(p->write(p, big.data(), static_cast<int64_t>(big.size()), nullptr), 0);
    p->destroy(p);
}

/*
** The data-node service on a port given: a port that is no number from 1
** to 65535 is refused (status 2) and nothing is published; on a free port
** the service answers there (an unknown request with 1 and its text) and
** leaves the published port file to the service that chose its own.
*/
TEST(HdfsStandin, ADataNodeServiceRunsOnThePortGivenAndPublishesNothing) {
    const std::string root = "/tmp/hdfs_port_test_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string program = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
    for (const char* bad : {"0", "65536", "-1", "12a", ""}) {
        // The single quotes matter for the empty port: without them the shell would drop the
        // argument instead of passing an empty one.
        const std::string command = "'" + program + "' datanode '" + root + "' 5 '" + bad + "' 2>/dev/null";
        const int rc = std::system(command.c_str());
        // The exact status tells a refusal from a program that was not found, for which the shell
        // returns 127.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << "port '" << bad << "'";
    }
    EXPECT_FALSE(fs::exists(root + "/datanode.port"));
    /* a free port: bound once, then handed over */
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 in the address, so the system picks a free one; getsockname then writes
    // it back into the address, which the connects below reuse.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(probe);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "datanode", root.c_str(), "60", port.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves out the exit handlers and the flushing of
        // buffers copied from the parent, which would otherwise run twice.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int fd = -1;
    // The child needs time to start listening, so the connect is tried up to 2000 times, 5 ms
    // apart, about 10 seconds. Each try takes a new socket, since the state of one after a failed
    // connect is not specified.
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            usleep(5000);
        }
    }
    ASSERT_GE(fd, 0) << "no service on port " << port;
    const int32_t request[2] = {5, 0};
    ASSERT_EQ(write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
    int32_t code = 0;
    // Only the code is read; the text that follows it is left in the socket.
    EXPECT_EQ(read(fd, &code, 4), 4);
    EXPECT_EQ(code, 1) << "an unknown request";
    close(fd);
    EXPECT_FALSE(fs::exists(root + "/datanode.port")) << "only the service that chose its port publishes it";
    kill(pid, SIGTERM);
    // Reaps the child, and makes sure the service has ended before its root is deleted.
    waitpid(pid, nullptr, 0);
    fs::remove_all(root);
}

/* The script program over its channel: a piece, its join, the listing, the port, the removal. */
TEST_F(Launch, TheStartScriptServesPiecesJoinsListingsAndRemovals) {
    const std::string root = "/tmp/hdfs_script_test_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    {
        // No data-node service runs in this test. The port file is written by hand, so the 4242 in
        // the replies below can only come from reading it.
        FILE* f = fopen((root + "/datanode.port").c_str(), "w");
        fputs("4242\n", f);
        fclose(f);
    }
    const std::wstring cmd = std::wstring(L"" QOVH_HDFS_MPIDIR "/bin/start-datanode-pemb-hadoop.sh \"") +
                             std::wstring(root.begin(), root.end()) + L"\"";
    QovStatus st = 0;
    QovelsProcess* p = start(cmd.c_str(), &st);
    ASSERT_EQ(st, QOV_OK);
    // A failed ASSERT inside a lambda leaves the lambda and not the test, so the later steps still
    // run after a failed write.
    auto w32 = [&](int32_t v) { ASSERT_EQ(p->write(p, &v, 4, nullptr), 0); };
    auto w64 = [&](int64_t v) { ASSERT_EQ(p->write(p, &v, 8, nullptr), 0); };
    // A text travels as a 32-bit length and then its bytes, with no terminator. An empty one is
    // the length 0 alone.
    auto text = [&](const std::string& t) {
        w32(static_cast<int32_t>(t.size()));
        if (!t.empty()) {
            ASSERT_EQ(p->write(p, t.data(), static_cast<int64_t>(t.size()), nullptr), 0);
        }
    };
    // A read may return fewer bytes than asked for, hence the loop. If the stream ends early the
    // result is -99, a value none of the checks expects.
    auto r32 = [&]() {
        int32_t v = -99;
        char* b = reinterpret_cast<char*>(&v);
        for (int64_t got = 0; got < 4;) {
            const int64_t n = p->read(p, b + got, 4 - got, nullptr);
            if (n <= 0) return -99;
            got += n;
        }
        return v;
    };
    auto rtext = [&]() {
        const int32_t n = r32();
        std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
        for (int64_t got = 0; got < n;) got += p->read(p, s.data() + got, n - got, nullptr);
        return s;
    };
    /* request 18 */
    w32(18);
    w32(4);
    EXPECT_EQ(r32(), 0);
    EXPECT_EQ(r32(), 0);
    // Words that are not checked must still be read, or every later reply would be taken from the
    // wrong place.
    r32();
    EXPECT_EQ(r32(), 1) << "feature bit 0: a protocol version follows the ports";
    EXPECT_EQ(r32(), 4242);
    r32();
    EXPECT_EQ(r32(), 6);
    /* request 1: one character column of width 8, a piece of 16 bytes */
    w32(1);
    w32(4);
    EXPECT_EQ(r32(), 0);
    text("/s/t.yxurdat");
    w32(0);
    w32(62);
    w32(0);
    w32(0);
    w32(8);
    w64(4096);
    w32(1);
    w32(1);
    text(std::string(4, '\0'));
    w32(1);
    text("");
    w32(2);
    w32(0);
    w32(8);
    w32(0x80);
    text("$\0\0\0");
    w32(0);
    w32(0);
    w32(8);
    EXPECT_EQ(r32(), 0);
    // The data goes as a 64-bit length followed by that many bytes, and a length of 0 ends it. The
    // reply with the piece's name comes after that end.
    w64(16);
    ASSERT_EQ(p->write(p, "0123456789abcdef", 16, nullptr), 0);
    w64(0);
    EXPECT_EQ(r32(), 0);
    r32();
    // The script chooses the name. It has to be kept, as the join below refers to the piece by it.
    const std::string pieceName = rtext();
    int64_t z = 0;
    for (int64_t got = 0; got < 8;) got += p->read(p, reinterpret_cast<char*>(&z) + got, 8 - got, nullptr);
    EXPECT_EQ(z, 16);
    EXPECT_EQ(r32(), 1);
    /* request 9 */
    w32(9);
    w32(4);
    EXPECT_EQ(r32(), 0);
    text("/s/t.yxurdat");
    w32(0);
    w32(0);
    w32(1);
    w32(1);
    text(pieceName);
    w32(1);
    EXPECT_EQ(r32(), 0);
    /* request 2 */
    w32(2);
    w32(4);
    EXPECT_EQ(r32(), 0);
    text("/s/t.yxurdat");
    w32(1);
    EXPECT_EQ(r32(), 0);
    EXPECT_EQ(r32(), 1);
    EXPECT_FALSE(rtext().empty());
    const std::string file = rtext();
    EXPECT_EQ(r32(), 0);
    EXPECT_EQ(r32(), 1);
    const int32_t dirs = r32();
    ASSERT_GE(dirs, 1);
    const std::string dir = rtext();
    // The remaining directories are read and dropped, because the port comes after the last of
    // them.
    for (int32_t d = 1; d < dirs; ++d) rtext();
    EXPECT_EQ(r32(), 4242);
    // The first directory and the file name together must lead to a real file, which is the point
    // of the listing.
    EXPECT_TRUE(fs::exists(dir + "/" + file));
    /* request 3 */
    w32(3);
    w32(4);
    EXPECT_EQ(r32(), 0);
    // The names are preceded by their count. The existing table comes first, and the file check
    // after the reply shows that it was removed although the request as a whole failed.
    w32(2);
    text("/s/t.yxurdat");
    text("/s/none.yxurdat");
    w32(0);
    EXPECT_EQ(r32(), 1) << "a missing name fails the removal";
    EXPECT_FALSE(rtext().empty());
    EXPECT_FALSE(fs::exists(dir + "/" + file));
    // The end of its input is what lets the script finish, so this must come before the wait.
    p->closeInput(p);
    EXPECT_EQ(p->wait(p), 0);
    p->destroy(p);
    fs::remove_all(root);
}

/*
** A part of no bytes: a table's node sends the end word alone, a cube's
** announces its length 0 first and sends its end word after the reply.
** The cube's end word needs no answer; a cube writer that leaves after
** its length leaves no piece behind.
*/
TEST_F(Launch, AnEmptyPartEndsOnItsFirstWordAndACubeWriterThatLeavesTakesItsPieceAlong) {
    const std::string root = "/tmp/hdfs_empty_test_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    const std::wstring cmd = std::wstring(L"" QOVH_HDFS_MPIDIR "/bin/start-datanode-pemb-hadoop.sh \"") +
                             std::wstring(root.begin(), root.end()) + L"\"";
    // Both endings run on the same root, each with a process of its own.
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the end word follows" : "the writer leaves");
        QovStatus st = 0;
        QovelsProcess* p = start(cmd.c_str(), &st);
        ASSERT_EQ(st, QOV_OK);
        std::string out;
        auto put = [&](const void* v, int64_t n) { ASSERT_EQ(p->write(p, v, n, nullptr), 0); };
        auto w32 = [&](int32_t v) { put(&v, 4); };
        auto w64 = [&](int64_t v) { put(&v, 8); };
        auto r32 = [&]() {
            int32_t v = -99;
            char* b = reinterpret_cast<char*>(&v);
            for (int64_t got = 0; got < 4;) {
                const int64_t n = p->read(p, b + got, 4 - got, nullptr);
                if (n <= 0) return -99;
                got += n;
            }
            return v;
        };
        /* request 1 of a table of no columns */
        const std::string table = "/e/t";
        w32(1);
        w32(4);
        EXPECT_EQ(r32(), 0);
        w32(static_cast<int32_t>(table.size()));
        put(table.data(), static_cast<int64_t>(table.size()));
        for (int32_t v : {0, 62, 0, 0, 8}) w32(v);
        w64(4096);
        w32(1);
        w32(0);
        EXPECT_EQ(r32(), 0);
        // The length 0 alone brings the whole end reply, name included, with no data sent before
        // it.
        w64(0);
        EXPECT_EQ(r32(), 0) << "the end reply";
        r32();
        const int32_t n = r32();
        ASSERT_GT(n, 0);
        std::string name(static_cast<size_t>(n), '\0');
        for (int64_t got = 0; got < n;) got += p->read(p, name.data() + got, n - got, nullptr);
        for (int k = 0; k < 3; ++k) r32(); /* the bytes (int64) and the block count */
        // The piece's name begins with a slash, so it is appended to the names directory as it is.
        // The piece must exist at this point in both rounds, or its absence later would prove
        // nothing.
        EXPECT_EQ(fs::exists(root + "/names" + name), true);
        if (ends) {
            // The end word is 64 bits wide, like the length before it, and is sent ahead of the
            // next request.
            w64(0);
            w32(18);
            w32(4);
            EXPECT_EQ(r32(), 0) << "the end word had no answer: request 18 is answered next";
        }
        // In the second round this is the writer leaving: its input closes after the length with
        // no end word sent.
        p->closeInput(p);
        EXPECT_EQ(p->wait(p), 0);
        p->destroy(p);
        // Checked after the wait, when the process has ended and any removal it makes is done.
        EXPECT_EQ(fs::exists(root + "/names" + name), ends) << "a piece whose writer left is removed";
        // The first round leaves its piece behind by design. The directory is emptied and made
        // again so that the second round starts without it.
        fs::remove_all(root + "/names/.pieces");
        fs::create_directories(root + "/names/.pieces");
    }
    fs::remove_all(root);
}

}  // namespace
