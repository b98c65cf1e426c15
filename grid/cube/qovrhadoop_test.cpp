/*
** Cubes in the distributed store: table names and the stored part's
** layout, host-name equality, the block-file search, the block listing's
** bounds (a start script that replays a prepared reply), and the lockstep
** store of a cube by a General and two Captains on a grid of threads over
** the store's stand-in, with an injected open failure and a failed join.
*/
#include "grid/cube/qovrhadoop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/qovrcubefile.h"
#include "grid/merge/cqgrid_test.h"
#include "qov/ext/qovitcp.h"
#include "qov/hdfs.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// The process id keeps two runs of the test program at the same time out of each other's trees.
// Within one process the same word gives the same path, so each user clears the tree before
// filling it.
std::string tmpName(const char* what) { return "/tmp/qovrhadoop_" + std::string(what) + "_" + std::to_string(getpid()); }

TEST(HdfsCubeFormat, NamesBlocksAndTheStoredPartExtension) {
    char names[2][HDFS_NAME_BYTES] = {};
    // Doubled slashes shrink to one, so the path becomes /a/b/ and a run of c. The base is cut to
    // 499 characters, the five of /a/b/ and 494 c, and an underscore and ten digits follow: 510
    // characters in all, which leaves two for the st of a states table within the 512 that
    // InitCubeForHdfs accepts further down.
    const std::string path = "/a//b///" + std::string(600, 'c');
    MakeHdfsCubeNames(path.data(), static_cast<int32_t>(path.size()), 1234, 5000000, names);
    const std::string expected0 = "/a/b/" + std::string(499 - 5, 'c') + "_0000005978";  /* 1234 ^ 5000 = 5978 */
    EXPECT_EQ(std::string(names[0]), expected0);
    // The second candidate is the first with its number one higher, 5979, so only the last digit
    // changes.
    EXPECT_EQ(std::string(names[1]), expected0.substr(0, expected0.size() - 1) + "9");
    char kept[2][HDFS_NAME_BYTES] = {"x", "y"};
    MakeHdfsCubeNames("", 0, 1, 1, kept);
    EXPECT_STREQ(kept[0], "x") << "an empty path leaves the names";

    char st[HDFS_NAME_BYTES];
    // A base too long for the suffix gives up its own tail, not the suffix: 511 characters are cut
    // to 510 and st makes 512. The short name after it is kept whole.
    const std::string base511(511, 'b');
    GetStatesNameFromCubeName(base511.c_str(), st, HDFS_NAME_BYTES);
    EXPECT_EQ(std::string(st), std::string(510, 'b') + "st");
    GetStatesNameFromCubeName("/c/x_0000000001", st, HDFS_NAME_BYTES);
    EXPECT_STREQ(st, "/c/x_0000000001st");

    // Sizes go up to a multiple of 1 MiB. Zero stays zero and an exact multiple is unchanged; one
    // byte more costs a full block.
    EXPECT_EQ(RoundSizeUpToBlockSize(0), 0);
    EXPECT_EQ(RoundSizeUpToBlockSize(1), 1048576);
    EXPECT_EQ(RoundSizeUpToBlockSize(1048576), 1048576);
    EXPECT_EQ(RoundSizeUpToBlockSize(1048577), 2097152);

    // With every list empty the extension is its 52 fixed bytes. This is the base the sum for the
    // filled one starts from.
    StoredPartExtension none{};
    EXPECT_EQ(LayOutPartExtension(none).size(), 52u);
    StoredPartExtension x{};
    x.stateCounts = {3, 2};
    x.lastHorizonThread = 1;
    x.flagArea = 5;
    x.classWords = {7};
    x.classKinds = {1};
    x.posWords36 = {8, 9};
    x.posWords40 = {10, 11};
    x.posKinds = {1, 2};
    x.firstState = 4;
    const std::vector<uint8_t> b = LayOutPartExtension(x);
    // Beyond the 52 fixed bytes: two state counts (8), one class word (4), the class kinds (4),
    // two position words of each sort (16) and the position kinds (4), 88 bytes in all. The single
    // class kind takes four bytes, just as the two position kinds do.
    ASSERT_EQ(b.size(), 52u + 8 + 4 + 4 + 16 + 4);
    int64_t priceOffset = 0;
    memcpy(&priceOffset, b.data() + 16 + 8 + 16, 8);   /* after T, L1-L3, 2 counts, four words */
    // N is the two positions here, which round up to 8, so the value is 24.
    EXPECT_EQ(priceOffset, 2 * 8 + 8) << "without base cells: twice N rounded to 8, plus 8";
    // The first state closes the extension, so it is found from the end whatever the lengths of
    // the lists before it.
    int32_t last = 0;
    memcpy(&last, b.data() + b.size() - 4, 4);
    EXPECT_EQ(last, 4);

    HdfsCubeInfo* info = nullptr;
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"t", nullptr);
    // A name of 512 characters is the longest taken and 513 is refused. An empty name is no error
    // but means that there is no stored cube, so the call succeeds and info stays null.
    EXPECT_EQ(InitCubeForHdfs(pool, nullptr, 1, 0, -1, std::string(512, 'n').c_str(), &info, 0), QOV_OK);
    ASSERT_NE(info, nullptr);
    // The release takes the address of the pointer and sets it to null. The checks below lean on
    // that: a later non-null info could only come from a later call.
    ReleaseHdfsCube(&info);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(InitCubeForHdfs(pool, nullptr, 1, 0, -1, std::string(513, 'n').c_str(), &info, 0), QOV_S_BADARG);
    EXPECT_EQ(InitCubeForHdfs(pool, nullptr, 1, 0, -1, "", &info, 0), QOV_OK);
    EXPECT_EQ(info, nullptr);
    pool->destroy(pool);
}

TEST(HdfsCubeFormat, HostNamesAndDroppableNames) {
    // Names are compared without regard to case and only up to the first dot, so a short name
    // equals its full form, and two domains of one short name are equal as well. The part before
    // the dot must match whole: node7 is not the start of node71.
    EXPECT_TRUE(HdfsHostEqual("node7", "NODE7.example"));
    EXPECT_TRUE(HdfsHostEqual("node7.a", "node7.b"));
    EXPECT_FALSE(HdfsHostEqual("node7", "node71"));
    EXPECT_FALSE(HdfsHostEqual("node71", "node7.x"));
    /* addresses name machines whole */
    EXPECT_FALSE(HdfsHostEqual("10.1.2.3", "10.1.2.4"));
    // Cut at the first dot, the address would become 10 and equal this name, and so would any
    // other address that begins with 10.
    EXPECT_FALSE(HdfsHostEqual("10.1.2.3", "10"));
    EXPECT_TRUE(HdfsHostEqual("10.1.2.3", "10.1.2.3"));
    EXPECT_FALSE(HdfsHostEqual("fe80::1", "fe80::2"));
    // A name may be dropped only if it ends in an underscore, ten digits and one of the two
    // suffixes. The refused ones include nine digits, a step to the parent directory, a missing
    // suffix, a missing underscore and a letter among the digits.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"/c/x_0123456789.yxurdat", true}, {"/c/x_0123456789st", true},  {"/c/x_012345678.yxurdat", false},
        {"/c/../x_0123456789st", false},  {"/etc/passwd", false},        {"/c/x_0123456789", false},
        {"/c/x0123456789st", false},      {"x_01234a6789.yxurdat", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HdfsDroppableName(c.name), c.ok) << c.name;
    // The name is judged by itself, with no other argument given: a foreign one is refused, while
    // an empty one means nothing to drop and succeeds.
    EXPECT_EQ(DropTable("/etc/passwd", nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(DropTable("", nullptr, nullptr), QOV_OK);
}

/*
** A stored part in memory for the loader's look at it: the header, the
** layout extension of a writer of T threads with the given state counts
** and first state, and the slices; cut to `keep` bytes when keep > 0.
*/
struct MemPart {
    // Owns the memory that part.base and the entry addresses point into. A MemPart must therefore
    // outlive each HdfsCubeInfo made from it, and a copied MemPart would still point into the
    // bytes of the first.
    std::vector<uint8_t> bytes;
    HdfsMappedPart part;
    // Each slice comes as its slice number and its bytes, and the bytes are laid out in the order
    // given. The number of state counts sets the thread count T.
    MemPart(int32_t number, const std::vector<int32_t>& counts, int32_t first,
            const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& slices, int64_t keep = 0) {
        StoredPartExtension x{};
        x.threads = static_cast<int32_t>(counts.size());
        x.stateCounts = counts;
        x.lastHorizonThread = x.threads - 1;
        // One class word and three positions for every part, so that parts differ only in what a
        // case varies: the state counts, the first state and the slices.
        x.classWords = {7};
        x.classKinds = {1};
        x.posWords36 = {1, 2, 3};
        x.posWords40 = {4, 5, 6};
        x.posKinds = {0, 1, 1};
        x.firstState = first;
        const std::vector<uint8_t> ext = LayOutPartExtension(x);
        const int32_t E = static_cast<int32_t>(slices.size());
        // Room for the 24-byte header and one 24-byte entry for each slice, so the extension
        // starts at 24 + 24 * E. The entries stay zero in the bytes; they are filled in
        // part.entries below.
        bytes.assign(static_cast<size_t>(24 + 24 * E), 0);
        const StoredPartHeader h{HDFS_PART_MARKER, 7, 113, number, E};
        memcpy(bytes.data(), &h, sizeof h);
        bytes.insert(bytes.end(), ext.begin(), ext.end());
        // Offsets are noted here, not addresses, because each insert may move the vector's
        // storage. The addresses are formed after the last one.
        std::vector<int64_t> at;
        for (const auto& s : slices) {
            // Each slice starts at a multiple of 8, as in a part on disk; the gap before it is
            // zero.
            bytes.resize((bytes.size() + 7) / 8 * 8, 0);
            at.push_back(static_cast<int64_t>(bytes.size()));
            bytes.insert(bytes.end(), s.second.begin(), s.second.end());
        }
        part.partNumber = number;
        part.base = bytes.data();
        part.entryCount = E;
        // keep shortens only the length the loader is told, and the vector stays whole. With three
        // slices, 24 + 72 + 30 leaves 30 bytes of the extension, less than its 52 fixed ones, so a
        // reader that goes by the mapped length must refuse the part.
        part.mappedLength = keep > 0 ? keep : static_cast<int64_t>(bytes.size());
        for (int32_t k = 0; k < E; ++k) {
            const auto& s = slices[static_cast<size_t>(k)];
            // The entry's place is its slice number, not its turn in the list, so slices may be
            // given in any order and those not given keep their initial entry.
            part.entries[static_cast<size_t>(s.first)] = {s.first, static_cast<int64_t>(s.second.size()), at[static_cast<size_t>(k)],
                                                           bytes.data() + at[static_cast<size_t>(k)]};
        }
    }
};

/* The opening words of a POSITIONS slice (A, Z, R, 0) and of a LEVELS slice (R1, R2), then rows. */
std::vector<uint8_t> sliceOf(const std::vector<int32_t>& head, size_t rows, int seed) {
    std::vector<uint8_t> b(4 * head.size());
    memcpy(b.data(), head.data(), b.size());
    // rows counts bytes, not table rows. The value wraps at 256, which does no harm: equal seeds
    // and lengths give equal bytes, and another seed differs from the first byte on.
    for (size_t i = 0; i < rows; ++i) b.push_back(static_cast<uint8_t>(seed + i));
    return b;
}

TEST(HdfsCubeFormat, PartSharesAndOnePartitionOfPositionsAndLevelsForPartsPricedByState) {
    qovt::Kernel k;
    QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"shares", nullptr);
    // The opening words agree with the lengths: 20 rows of 24 bytes are the 480 of the positions,
    // and 160 bytes follow the two counts of 20 of the levels. The parts that share these two
    // vectors hold byte-equal slices.
    const auto pos = sliceOf({0, 24, 20, 0}, 480, 1), lev = sliceOf({20, 20}, 160, 2);
    const auto prices = [](int seed) { return sliceOf({20, 0}, 64, seed); };
    /* two parts priced by state (states 0-2 and 3-4), two priced by position (every state) */
    MemPart s0(0, {2, 1}, 0, {{CBF_SLICE_LEVELS, lev}, {CBF_SLICE_PRICES, prices(3)}, {CBF_SLICE_POSITIONS, pos}});
    // The first part's threads hold two states and one, states 0 to 2; this one starts at state 3
    // with one state for each thread. Together they cover five states without overlap, while p0
    // and p1 below both start at 0 and hold all five.
    MemPart s1(1, {1, 1}, 3, {{CBF_SLICE_LEVELS, lev}, {CBF_SLICE_PRICES, prices(4)}, {CBF_SLICE_POSITIONS, pos}});
    MemPart p0(0, {3, 2}, 0, {{CBF_SLICE_LEVELS, lev}, {CBF_SLICE_PRICES, prices(5)}, {CBF_SLICE_POSITIONS, pos}});
    // A part priced by position has its own positions, 9 rows of 24 bytes here against 20 in p0,
    // so neither part's slices can stand for the other's.
    MemPart p1(1, {3, 2}, 0, {{CBF_SLICE_LEVELS, sliceOf({9, 9}, 72, 6)}, {CBF_SLICE_PRICES, prices(6)},
                              {CBF_SLICE_POSITIONS, sliceOf({0, 24, 9, 0}, 216, 7)}});
    /* by state but with other positions, or other class-variable levels */
    MemPart otherPos(1, {1, 1}, 3, {{CBF_SLICE_LEVELS, lev}, {CBF_SLICE_PRICES, prices(8)}, {CBF_SLICE_POSITIONS, sliceOf({0, 24, 19, 0}, 456, 1)}});
    MemPart otherLev(1, {1, 1}, 3, {{CBF_SLICE_LEVELS, sliceOf({20, 19}, 160, 2)}, {CBF_SLICE_PRICES, prices(9)}, {CBF_SLICE_POSITIONS, pos}});
    /* an extension cut off by the end of the mapping */
    MemPart cut(1, {1, 1}, 3, {{CBF_SLICE_LEVELS, lev}, {CBF_SLICE_PRICES, prices(10)}, {CBF_SLICE_POSITIONS, pos}}, 24 + 72 + 30);
    // Copies the part records but not the bytes, which stay with the MemParts. The journal must be
    // set because the refused cases are told apart by the line they write there.
    const auto infoOf = [&](std::vector<const MemPart*> parts) {
        HdfsCubeInfo i{};
        i.journal = k.h->defaultJournal;
        for (const MemPart* m : parts) i.parts.push_back(m->part);
        return i;
    };

    /* the shares of each part, in slot order */
    HdfsCubeInfo both = infoOf({&s0, &s1});
    int32_t parts = 0, *shares = nullptr;
    ASSERT_EQ(GetHdfsPartShares(&both, CBF_SLICE_PRICES, 2, pool, &parts, &shares), QOV_OK);
    ASSERT_EQ(parts, 2);
    // Four numbers for each part when T is 2: the state counts of its threads, its first state,
    // and the 1 that MemPart sets as the last thread with a horizon. Part 0 gives 2, 1, 0, 1 and
    // part 1 gives 1, 1, 3, 1.
    EXPECT_EQ(std::vector<int32_t>(shares, shares + 8), (std::vector<int32_t>{2, 1, 0, 1, 1, 1, 3, 1}));
    // The array comes from the pool passed in, and the caller gives it back there.
    pool->free(pool, shares);

    const struct {
        const char* what;
        std::vector<const MemPart*> parts;
        int32_t T;
        QovStatus status;             /* of the shares, the by-state test and the POSITIONS and LEVELS images */
        // True only for two or more parts that split the states between them. A part alone is
        // reported as not by state, even one that starts at state 3.
        bool byState;
        int32_t positions, levels;    /* images given */
        const wchar_t* line;          /* journalled, or null */
    } cases[] = {
        {"by state: one partition of the first part's", {&s0, &s1}, 2, QOV_OK, true, 1, 1, nullptr},
        {"by position: every part's", {&p0, &p1}, 2, QOV_OK, false, 2, 2, nullptr},
        {"one part", {&s1}, 2, QOV_OK, false, 1, 1, nullptr},
        {"written with another thread count", {&s0, &s1}, 3, 0x803FC009u, false, 0, 0,
         L"Part 0 of the stored cube was written with 2 pricing threads; this node has 3."},
        {"an extension past the mapping", {&s0, &cut}, 2, 0x803FC009u, false, 0, 0,
         L"The layout of part 1 of the stored cube does not fit in its block."},
        {"by state with unlike positions", {&s0, &otherPos}, 2, 0x803FC009u, true, 0, 1,
         L"The parts of the cube priced by state on this node hold unlike positions."},
        {"by state with unlike levels", {&s0, &otherLev}, 2, 0x803FC009u, true, 1, 0,
         L"The parts of the cube priced by state on this node hold unlike class-variable levels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines captured in the case before would otherwise satisfy or spoil the checks on the
        // journal below.
        k.captured.lines.clear();
        HdfsCubeInfo info = infoOf(c.parts);
        // Unlike positions or levels do not stop the shares or the by-state test; they show only
        // when the images of that slice are asked for. The other refused cases have a layout that
        // cannot be used at all, so these two calls fail as well.
        const bool shareable = c.line == nullptr || c.byState;
        EXPECT_EQ(GetHdfsPartShares(&info, CBF_SLICE_PRICES, c.T, pool, &parts, &shares), shareable ? QOV_OK : c.status);
        // A refused call must leave null here: the variable still holds the array freed in the
        // round before, which would otherwise be freed twice.
        if (shares != nullptr) pool->free(pool, shares);
        // Starts as the opposite of the expected answer, so a call that leaves it unset is
        // noticed. The refused cases expect false, so the function must write its result on
        // failure too.
        bool byState = !c.byState;
        EXPECT_EQ(HdfsPartsPricedByState(&info, c.T, &byState), shareable ? QOV_OK : c.status);
        EXPECT_EQ(byState, c.byState);
        CbfImageList list{};
        for (const int32_t slice : {CBF_SLICE_POSITIONS, CBF_SLICE_LEVELS}) {
            // Parts priced by state hold the same positions and levels, so one image, the first
            // part's, serves for all. Parts priced by position give one image each. Zero marks the
            // slice on which the case must fail, and the list must then be empty.
            const int32_t want = slice == CBF_SLICE_POSITIONS ? c.positions : c.levels;
            EXPECT_EQ(GetHdfsCubeSliceImages(&info, slice, c.T, pool, &list), want > 0 ? QOV_OK : c.status) << slice;
            EXPECT_EQ(list.count, want > 0 ? want : 0) << slice;
            if (list.count > 0) {
                // The image points straight into the first part's mapping; nothing is copied, so
                // the mapping must stay while the list is in use.
                EXPECT_EQ(list.images[0].bytes, c.parts[0]->part.entries[static_cast<size_t>(slice)].address) << slice;
            }
        }
        /* the prices of every part, whatever their layout */
        EXPECT_EQ(GetHdfsCubeSliceImages(&info, CBF_SLICE_PRICES, c.T, pool, &list), QOV_OK);
        EXPECT_EQ(list.count, static_cast<int32_t>(c.parts.size()));
        qovrcbfImageListFree(&list);
        // Lines may still wait in the journal; without the flush the captured text could lack the
        // one looked for.
        k.h->defaultJournal->flush(k.h->defaultJournal);
        std::wstring text;
        for (const qovt::Line& l : k.captured.lines) text += l.text + L"\n";
        // Narrowed character by character, which is enough for the plain ASCII of these messages
        // and serves only to print a failure.
        const std::string narrow(text.begin(), text.end());
        if (c.line != nullptr) {
            // Only the presence of the line is asked for, since several calls of one case may each
            // write it. A case that succeeds must write nothing at all.
            EXPECT_NE(text.find(c.line), std::wstring::npos) << narrow;
        } else {
            EXPECT_TRUE(text.empty()) << narrow;
        }
    }
    // A missing cube gives the same status as an unusable layout, and the by-state test must not
    // touch its result pointer, which is null as well.
    EXPECT_EQ(GetHdfsPartShares(nullptr, CBF_SLICE_PRICES, 2, pool, &parts, &shares), 0x803FC009u);
    EXPECT_EQ(HdfsPartsPricedByState(nullptr, 2, nullptr), 0x803FC009u);
    pool->destroy(pool);
}

TEST(HdfsCubeFormat, TheBlockFileSearchGoesElevenLevelsDeep) {
    const std::string root = tmpName("search");
    fs::remove_all(root);
    std::string deep = root + "/data";
    // Builds one chain, data/l1/l2 and so on to l12, with a file at levels 11 and 12. The first
    // must be found and the second not, which pins the limit from both sides.
    for (int i = 1; i <= 12; ++i) {
        deep += "/l" + std::to_string(i);
        fs::create_directories(deep);
        if (i == 11 || i == 12) std::ofstream(deep + "/blk_" + std::to_string(i)) << "x";
    }
    std::ofstream(root + "/data/blk_0") << "top";
    // A directory whose name starts with a dot is passed over, so the file in it is not found
    // although it lies only one level down.
    fs::create_directories(root + "/data/.hidden");
    std::ofstream(root + "/data/.hidden/blk_h") << "h";
    // The first directory does not exist; the search must go on to the next one instead of giving
    // up.
    const std::vector<std::string> dirs = {root + "/none", root + "/data"};
    int64_t size = 0;
    for (const auto& [name, found] : std::vector<std::pair<std::string, bool>>{
             {"blk_0", true}, {"blk_11", true}, {"blk_12", false}, {"blk_h", false}, {"blk_x", false}}) {
        const int fd = findFile(dirs, name.c_str(), &size);
        EXPECT_EQ(fd >= 0, found) << name;
        // findFile hands over an open descriptor, and closing it is the caller's task.
        if (fd >= 0) close(fd);
    }
    // The size reported is that of the file found, the three bytes of its text.
    EXPECT_EQ(findFile(dirs, "blk_0", &size) >= 0 ? size : -1, 3);
    fs::remove_all(root);
}

/* ------------------------------------------------------------ The listing */

/* A reply image in the script's byte order. */
struct Reply {
    std::string bytes;
    // Returns the reply itself so that a message can be written as one chain. The bytes go in as
    // this machine holds them.
    Reply& i32(int32_t v) {
        bytes.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    // A text is its length as a 32-bit number and then its bytes, with no terminator, so it may
    // hold line ends or any length a case needs.
    Reply& text(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        bytes += s;
        return *this;
    }
};

/* A kernel whose name-node script replays a file (HADOOP_HOME names it), then drains what it is sent. */
struct Replay : ::testing::Test {
    qovt::Kernel k;
    // Read when the fixture is built, before SetUp replaces the global, and put back in TearDown
    // for the tests that follow in this process. savedGrid does the same for gridstuff.
    QOVHandle* previous = Exported_QOVHandle;
    GridFunctionSlots table{};
    void* savedGrid = gridstuff;
    std::string dir = tmpName("replay");
    void SetUp() override {
        Exported_QOVHandle = k.h;
        gridstuff = &table;
        fs::remove_all(dir);
        fs::create_directories(dir + "/bin");
        // The first cat sends the prepared reply. The second keeps reading until the caller closes
        // its end; if the script ended at once, a request written to it could meet a broken pipe.
        std::ofstream(dir + "/bin/start-namenode-pemb-hadoop.sh") << "#!/bin/sh\ncat \"$1\"\nexec cat >/dev/null\n";
        fs::permissions(dir + "/bin/start-namenode-pemb-hadoop.sh", fs::perms::owner_all);
        // The two settings steer the start of the script: the first names the directory whose bin
        // holds it, the second becomes the file it replays.
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", dir.c_str());
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", (dir + "/reply").c_str());
    }
    void TearDown() override {
        Exported_QOVHandle = previous;
        gridstuff = savedGrid;
        fs::remove_all(dir);
    }
    QovStatus list(const Reply& r, HdfsListing* out) {
        // Opening the file this way empties it first, so each call replays its own reply and no
        // tail of a longer one before.
        std::ofstream(dir + "/reply", std::ios::binary) << r.bytes;
        return getBlockInfo(nullptr, "/c/t.yxurdat", out);
    }
};

// Every good reply opens with two zero statuses; here the number of records follows. The
// service-information cases below show the other form, a nonzero status and then a text.
Reply head(int32_t n) { return Reply().i32(0).i32(0).i32(n); }

TEST_F(Replay, TheListingGroupsHostsAndBlocksAndKeepsItsBounds) {
    HdfsListing l;
    Reply r = head(3);
    // One record is the host, the file, the block number counted from 0, and the preferred flag.
    // After the records come the number of data directories, their names and last the port.
    r.text("node7").text("blk_1").i32(0).i32(1);
    r.text("NODE7.example").text("blk_2").i32(1).i32(0);
    r.text("node8").text("blk_3").i32(1).i32(1);
    // A directory name ends at the first blank or line end: the first text gives /data/a, and the
    // nine bytes of the second give /data/b.
    r.i32(2).text("/data/a extra words").text(std::string("/data/b\nx", 9)).i32(5555);
    ASSERT_EQ(list(r, &l), QOV_OK);
    ASSERT_EQ(l.records.size(), 3u);
    EXPECT_EQ(l.records[1].first, 2);
    EXPECT_EQ(l.records[1].second, 3);
    EXPECT_EQ(l.records[0].preferred, 1);
    // A listing opens no files, so a record starts without a descriptor.
    EXPECT_EQ(l.records[0].fd, -1);
    ASSERT_EQ(l.hosts.size(), 2u) << "node7 and NODE7.example are one host";
    EXPECT_EQ(l.hosts[0].host, "node8") << "newest first";
    // The records of a host stand newest first, like the hosts: record 1 was read after record 0.
    EXPECT_EQ(l.hosts[1].records, (std::vector<int32_t>{1, 0}));
    // One list more than there are records, because block numbers from 0 to N are accepted. Three
    // records give lists 0 to 3; block 1 holds records 2 and 1, again newest first.
    ASSERT_EQ(l.blocks.size(), 4u);
    EXPECT_EQ(l.blocks[1].records, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(l.dataDirs, (std::vector<std::string>{"/data/a", "/data/b"}));
    EXPECT_EQ(l.port, 5555);

    // The reply stops after a directory count of 0. The same listing object held port 5555 from
    // the call before, so the zero also shows that a new call resets it.
    Reply noPort = head(1);
    noPort.text("h").text("f").i32(0).i32(0).i32(0);
    ASSERT_EQ(list(noPort, &l), QOV_OK);
    EXPECT_EQ(l.port, 0) << "a listing that ends before the port has none";

    // Two kinds of refusal. A text too long for its field, or a reply that ends too soon, counts
    // as a failed connection. A block number outside 0 to N gives the other status; with one
    // record, 1 would still pass and 2 does not.
    const struct {
        const char* what;
        Reply reply;
        QovStatus st;
    } bad[] = {
        {"host of 64", head(1).text(std::string(64, 'h')).text("f").i32(0).i32(0).i32(0), TWVS1_HDFS_SOCKET_FAIL},
        {"file of 512", head(1).text("h").text(std::string(512, 'f')).i32(0).i32(0).i32(0), TWVS1_HDFS_SOCKET_FAIL},
        {"dir of 1024", head(0).i32(1).text(std::string(1024, 'd')), TWVS1_HDFS_SOCKET_FAIL},
        {"block above N", head(1).text("h").text("f").i32(2).i32(0).i32(0), QOV_S_NOMEM},
        {"negative block", head(1).text("h").text("f").i32(-1).i32(0).i32(0), QOV_S_NOMEM},
        {"huge count", head(0x7fffffff), TWVS1_HDFS_SOCKET_FAIL},
        {"cut short", head(2).text("h").text("f").i32(0).i32(0), TWVS1_HDFS_SOCKET_FAIL},
    };
    for (const auto& b : bad) EXPECT_EQ(list(b.reply, &l), b.st) << b.what;
}

// The features word and the two ports are taken over only once all three have been read: a reply
// cut inside the ports leaves zeros although the features had arrived. When only the version is
// missing, they stay set and the call still fails. The version is 3 until a reply with bit 0 set
// supplies another.
TEST_F(Replay, ServiceInformationReadsTheVersionOnlyWhenTheFeatureBitSaysSo) {
    const struct {
        const char* what;
        Reply reply;
        QovStatus st;
        HdfsServiceInfo info;
    } cases[] = {
        {"feature bit 0 and version 6",
         Reply().i32(0).i32(0).i32(9).i32(1).i32(50010).i32(50020).i32(6),
         QOV_OK,
         {1, 50010, 50020, 6}},
        {"no feature bit: version 3, the word after is not read",
         Reply().i32(0).i32(0).i32(9).i32(2).i32(7).i32(8).i32(6),
         QOV_OK,
         {2, 7, 8, 3}},
        {"a failed first status", Reply().i32(5).text("no name node"), HDFS_S_SERVICEINFO, {0, 0, 0, 3}},
        {"a failed second status", Reply().i32(0).i32(1).text("down"), HDFS_S_SERVICEINFO, {0, 0, 0, 3}},
        {"cut inside the ports", Reply().i32(0).i32(0).i32(9).i32(1).i32(50010), HDFS_S_SERVICEINFO, {0, 0, 0, 3}},
        {"the version missing",
         Reply().i32(0).i32(0).i32(9).i32(1).i32(50010).i32(0),
         HDFS_S_SERVICEINFO,
         {1, 50010, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir + "/reply", std::ios::binary) << c.reply.bytes;
        QovStatus st = 0;
        // Starts the replay script and gives a channel to it. The channel is closed before the
        // fields are compared, so a failed comparison leaves no script behind.
        HadoopCommChannel* ch = SetupSocket(&st, 0);
        ASSERT_NE(ch, nullptr);
        HdfsServiceInfo info{};
        EXPECT_EQ(HdfsRequestServiceInfo(ch, &info), c.st);
        CloseHdfsChannel(ch);
        EXPECT_EQ(info.features, c.info.features);
        EXPECT_EQ(info.firstPort, c.info.firstPort);
        EXPECT_EQ(info.secondPort, c.info.secondPort);
        EXPECT_EQ(info.version, c.info.version);
    }
}

TEST_F(Replay, TheDirectModeHasNoServicePortsAndStartsNoHelper) {
    // Two statuses, one word, a features word of 0 and the two ports. With bit 0 clear no version
    // is expected, so the reply may end here.
    std::ofstream(dir + "/reply", std::ios::binary) << Reply().i32(0).i32(0).i32(0).i32(0).i32(4242).i32(17).bytes;
    int32_t first = -1, second = -1;
    getHadoopPorts(&first, &second);
    EXPECT_EQ(first, 4242);
    EXPECT_EQ(second, 17);
    EXPECT_TRUE(IsHdfsAvailable());
    const char* old = getenv("QOVMPI_MAPRHDFSPREFIX");
    // Copied because the setenv below may make the pointer from getenv invalid.
    const std::string saved = old != nullptr ? old : "";
    setenv("QOVMPI_MAPRHDFSPREFIX", dir.c_str(), 1);
    // The reply file is still in place, so a helper started now would give 4242 and 17 again.
    // Zeros show that the reply was not used.
    getHadoopPorts(&first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(IsHdfsAvailable());
    // Put back as it was, set or unset, since the process environment is shared with the tests
    // that run later.
    if (old != nullptr) setenv("QOVMPI_MAPRHDFSPREFIX", saved.c_str(), 1);
    else unsetenv("QOVMPI_MAPRHDFSPREFIX");
}

TEST_F(Replay, AScriptDirectoryMustBeAbsolute) {
    // The setting replaces the good one from SetUp. A relative path must be refused before a
    // channel exists, so there is nothing to close.
    qovh_set_text(k.h, "OSENV.QOVMPI_DIR", "relative/dir");
    QovStatus st = 0;
    EXPECT_EQ(SetupSocket(&st, 0), nullptr);
    EXPECT_EQ(st, QOV_S_NOMEM);
}

/* ------------------------------------------------------------ The store */

constexpr int32_t kCaptains = 2;

/* One node of the grid of threads, with its work files. */
struct Node {
    // c and g point at ns, and ns points at cube and files of the same Node, so a Node must stay
    // where it was built.
    NodeState ns{};
    CaptainNode c{};
    GeneralNode g{};
    CubeRecord cube{};
    QovIoeFile* files[OSTREL_WORK_KINDS] = {};
    int32_t activeMap[kCaptains] = {1, 1};
    HdfsCubeEntry e{};
    // What was written and where, noted for each file kind, because a successful store closes the
    // file, removes it and clears its slot.
    std::string contents[OSTREL_WORK_KINDS];
    std::string paths[OSTREL_WORK_KINDS];
};

struct StoreGrid : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    cqtest::Grid grid;
    std::string root = tmpName("store");
    std::string work = tmpName("work");
    QovIoeExt* ioe = nullptr;
    // Held by pointer so that the nodes keep their addresses when the vector grows. Index and rank
    // are the same: 0 and 1 are Captains, 2 is the General.
    std::vector<std::unique_ptr<Node>> nodes;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        cqtest::install(grid, kCaptains);
        fs::remove_all(root);
        fs::remove_all(work);
        fs::create_directories(work);
        qovh_set_text(k.h, "OSENV.QOVMPI_DIR", QOVH_HDFS_MPIDIR);
        qovh_set_text(k.h, "OSENV.HADOOP_HOME", root.c_str());
        ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        ASSERT_NE(ioe, nullptr);
        // The bound is inclusive: two Captains and then the General, whose rank equals the number
        // of Captains.
        for (int32_t r = 0; r <= kCaptains; ++r) {
            auto n = std::make_unique<Node>();
            QOVPoolParams pp{QOV_POOL_SHARED, 0, 0, 0};
            n->ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"node", nullptr);
            n->ns.ownRank = r;
            n->ns.generalRank = kCaptains;
            n->ns.captains = kCaptains;
            n->ns.isGeneral = r == kCaptains ? 1 : 0;
            n->ns.baseCaptain = kCaptains - 1;
            n->ns.hdfsCopies = 1;
            n->ns.ioe = ioe;
            n->ns.cubes = &n->cube;
            n->ns.fileRecord = n->files;
            n->c.node = &n->ns;
            n->c.isActive = 1;
            // Each node has its own copy of the map, as nodes on separate machines would. A test
            // that turns a Captain off must change the map on every node.
            n->c.activeMap = n->activeMap;
            n->g.node = &n->ns;
            nodes.push_back(std::move(n));
        }
    }
    void TearDown() override {
        // The order matters: the open files go first, then the cube information, then the pool,
        // and only after all nodes the extension that opened the files.
        for (auto& n : nodes) {
            for (QovIoeFile*& f : n->files)
                if (f != nullptr) f->close(f);
            ReleaseHdfsCube(&n->e.info);
            n->ns.base.pool->destroy(n->ns.base.pool);
        }
        k.h->qovExtensionRelease(k.h, &ioe->base);
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
        fs::remove_all(root);
        fs::remove_all(work);
    }
    /* Captain r's work file of kind k holding bytes. */
    void workFile(int32_t r, int32_t kind, const std::string& bytes) {
        Node& n = *nodes[static_cast<size_t>(r)];
        const std::string prefix = work + "/cube";
        // The file's name is built from the prefix, the kind and the rank, so the files of two
        // Captains do not collide in the one work directory. The checks in this helper leave only
        // the helper when they fail, not the test that called it.
        QovIoeFile* f = openfileOutput(ioe, prefix.c_str(), static_cast<int32_t>(prefix.size()), nullptr, kind, false, r);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->write(f, bytes.data(), static_cast<int64_t>(bytes.size())), QOV_OK);
        n.files[kind] = f;
        n.contents[kind] = bytes;
        // Taken while the file is open; after a store there is no handle left to ask.
        n.paths[kind] = std::string(f->name, f->name + f->nameLength);
    }
    // Runs each Captain's half and the General's half on threads of their own, as the two wait for
    // each other, and gives back the statuses of all three. The doubled slash in the path is there
    // for the naming to remove.
    std::vector<QovStatus> store() {
        return cqtest::run(
            grid,
            [this](int32_t r) {
                Node& n = *nodes[static_cast<size_t>(r)];
                return CaptainStoreCubeToHdfs(&n.c, &n.e, StoredPartExtension{}, nullptr);
            },
            [this] {
                Node& n = *nodes[kCaptains];
                const char path[] = "/cubes//bond";
                return GeneralStoreCubeToHdfs(&n.g, &n.e, path, static_cast<int32_t>(sizeof path - 1));
            });
    }
    // The name is known only after a store, which writes it into the General's entry; that holds
    // for a failed store as well.
    std::string table() const { return HdfsCubeTableName(nodes[kCaptains]->e.names[0]); }
    // Counts the block files and the pieces not yet joined, the two places where an unfinished
    // store could leave something. The directories themselves do not count.
    int32_t storeFiles() const {
        int32_t n = 0;
        for (const char* d : {"/nodes", "/names/.pieces"})
            if (fs::exists(root + d))
                for (const auto& e : fs::recursive_directory_iterator(root + d))
                    if (e.is_regular_file()) ++n;
        return n;
    }
    // The bytes repeat every 97, which is no multiple of the 8-byte alignment, so a slice that
    // lands a few bytes off does not compare equal. Values beyond the range of char wrap, the same
    // way each time.
    std::string pattern(size_t n, char seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 97);
        return s;
    }
};

TEST_F(StoreGrid, TwoCaptainsPartsAreStoredInRankOrderAsOneTable) {
    /* Captain 0: levmap, price, pos with a part of 1 MiB + 8 bytes; Captain 1: levmap and result */
    const int64_t head0 = 24 + 3 * 24 + 52 + 4;   /* 152 */
    workFile(0, 0, pattern(100, 'a'));
    workFile(0, 5, pattern(33, 'p'));
    // Slices start at 152, at 152 + 104 = 256 and, after these 1048288 bytes, at 1048544. The 33
    // bytes of the price file then end at 1048577, one past 1 MiB, and so force a second block.
    workFile(0, 1, pattern(static_cast<size_t>(1048576 + 8 - head0 - 104 - 40), 'q'));
    workFile(1, 0, pattern(50, 'b'));
    workFile(1, 6, pattern(3, 'r'));
    const std::vector<QovStatus> st = store();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    for (auto& n : nodes) EXPECT_NE(n->e.info, nullptr);

    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, table().c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].bytes, 2 * 1048576) << "one byte over a block adds a block; the part is padded to it";
    EXPECT_EQ(blocks[1].bytes, 1048576);
    for (int32_t r = 0; r < kCaptains; ++r) {
        int64_t size = 0;
        const int fd = s->ops->openBlock(s, blocks[static_cast<size_t>(r)].file.c_str(), &size);
        ASSERT_GE(fd, 0);
        std::string f(static_cast<size_t>(size), '\0');
        ASSERT_EQ(pread(fd, f.data(), f.size(), 0), size);
        close(fd);
        ASSERT_EQ(f.substr(0, 8), "YXUHDAT ");
        // In the block file the data offset stands at byte 12 and the row length at byte 16. A row
        // is one whole block of 1 MiB, and the part begins at the offset.
        int32_t offset = 0, rowLen = 0;
        memcpy(&offset, f.data() + 12, 4);
        memcpy(&rowLen, f.data() + 16, 4);
        EXPECT_EQ(rowLen, 1048576);
        const char* part = f.data() + offset;
        StoredPartHeader h{};
        memcpy(&h, part, sizeof h);
        EXPECT_EQ(h.marker, HDFS_PART_MARKER);
        // The marker is compared as bytes too, which fixes the order in which they stand in the
        // file and not only the value read back on this machine.
        EXPECT_EQ(memcmp(part, "\x38\x09\x81\x54\x6E\xF3\xC6\x89", 8), 0);
        EXPECT_EQ(h.seven, 7);
        EXPECT_EQ(h.version, 113);
        EXPECT_EQ(h.partNumber, r);
        const Node& n = *nodes[static_cast<size_t>(r)];
        // File kinds and slice numbers differ: kinds 0, 1 and 5 become slices 0, 1 and 3, and kind
        // 6 becomes slice 4. Entries are ordered by slice, whatever the order in which the files
        // were made.
        const std::vector<int32_t> slices = r == 0 ? std::vector<int32_t>{0, 1, 3} : std::vector<int32_t>{0, 4};
        const std::vector<int32_t> kinds = r == 0 ? std::vector<int32_t>{0, 1, 5} : std::vector<int32_t>{0, 6};
        ASSERT_EQ(h.entryCount, static_cast<int32_t>(slices.size()));
        int64_t expectAt = r == 0 ? head0 : 128;   /* E = 2, X = 52: a 124-byte header, the first slice at 128 */
        for (size_t e = 0; e < slices.size(); ++e) {
            StoredPartEntry en{};
            memcpy(&en, part + 24 + 24 * e, sizeof en);
            const std::string& want = n.contents[kinds[e]];
            EXPECT_EQ(en.slice, slices[e]);
            EXPECT_EQ(en.size, static_cast<int64_t>(want.size()));
            EXPECT_EQ(en.offset, expectAt);
            EXPECT_EQ(std::string(part + en.offset, want.size()), want) << "slice " << slices[e] << " of Captain " << r;
            // The next slice starts at the next multiple of 8: 152 + 100 = 252 gives 256 for
            // Captain 0. After the last slice this is where the padding begins.
            expectAt = (en.offset + en.size + 7) / 8 * 8;
        }
        // All the rest of the part must be zero, for Captain 0 the bytes from 1048584 up to
        // 2097152.
        const int64_t rest = blocks[static_cast<size_t>(r)].bytes - expectAt;
        EXPECT_EQ(std::string(part + expectAt, static_cast<size_t>(rest)), std::string(static_cast<size_t>(rest), '\0'));
        for (int32_t kind : kinds) {
            EXPECT_FALSE(fs::exists(n.paths[kind])) << "a stored work file is removed";
            EXPECT_EQ(n.files[kind], nullptr);
            // The size outlives the file: it is kept in the node once the slot is cleared.
            EXPECT_EQ(n.ns.storedSizes[kind], n.contents[kind].size());
        }
    }
    EXPECT_FALSE(fs::exists(root + "/names/" + std::string(nodes[kCaptains]->e.names[0]).substr(1) + "st"))
        << "no states table without separate states";
    // Joining uses up the pieces, so the directory that held them is empty again.
    EXPECT_TRUE(fs::is_empty(root + "/names/.pieces"));

    /* the clean-up removes the cube table (and a states table named from the base) */
    Node& g = *nodes[kCaptains];
    // The buffer has the full name size because the delete writes into it: for an old version it
    // replaces the name given here with the base's own.
    char states[HDFS_NAME_BYTES] = "/elsewhere/other_0000000000st";
    EXPECT_EQ(GeneralDeleteCubeFromHdfs(&g.g, 38, g.e.names[0], 0, states), QOV_OK);
    EXPECT_EQ(std::string(states), std::string(g.e.names[0]) + "st") << "below version 39 the states name is the base's";
    EXPECT_EQ(s->ops->listBlocks(s, table().c_str(), &blocks), QOVH_HDFS_S_MISSING);
    EXPECT_EQ(GeneralDeleteCubeFromHdfs(&g.g, 113, g.e.names[0], 0, states), HDFS_S_DROP_FAILED)
        << "a table that is gone cannot be removed again";
    EXPECT_EQ(storeFiles(), 0);
    qovhHdfsLocalClose(s);
}

/* The market states of a run that keeps them apart: rows of the holder's source as a second table. */
struct StatesFixture {
    std::vector<std::vector<double>> rows;
    // The next row to hand out. init sets it back to 0, so one fixture can be read more than once.
    size_t next = 0;
    static int64_t size(void* ctx, int32_t) {
        const StatesFixture* f = static_cast<StatesFixture*>(ctx);
        // The size of the whole source in bytes, taken from the first row, so there must be at
        // least one row and all must be equally long. Here it is 3 * 5 * 8 = 120.
        return static_cast<int64_t>(f->rows.size() * f->rows[0].size() * 8);
    }
    static QovStatus init(void* ctx, int32_t) {
        static_cast<StatesFixture*>(ctx)->next = 0;
        return QOV_OK;
    }
    static const void* step(void* ctx) {
        StatesFixture* f = static_cast<StatesFixture*>(ctx);
        // Gives a pointer into the fixture's own row, and null after the last one to end the
        // reading. The rows must not change while a store runs.
        return f->next < f->rows.size() ? f->rows[f->next++].data() : nullptr;
    }
};

TEST_F(StoreGrid, SeparateMarketStatesBecomeTheStatesTableOfTheHolder) {
    // RATE has no elements and CURVE has three. The third variable is of another kind, and the
    // column list ends at it.
    NameInfo vars[3]{};
    const char* names[3] = {"RATE", "CURVE", "LATER"};
    const int32_t kinds[3] = {1, 2, 9}, elements[3] = {0, 3, 0};
    for (int32_t i = 0; i < 3; ++i) {
        snprintf(vars[i].name, sizeof vars[i].name, "%s", names[i]);
        vars[i].attr[0] = kinds[i];
        vars[i].attr[4] = elements[i];
    }
    StatesFixture states;
    // Five values in a row, one for each column: RATE, CURVE and the three elements of CURVE. The
    // row number is a factor of each, so rows out of order would show.
    for (int32_t k = 0; k < 3; ++k) states.rows.push_back({1.0 * k, 2.0 * k, 3.0 * k, 4.0 * k, 5.0 * k});
    const HdfsStatesSource source{&states, StatesFixture::size, StatesFixture::init, StatesFixture::step};
    for (auto& n : nodes) {
        // With this flag the states are the same on each Captain, so a single holder writes them;
        // otherwise the table checked below would not be one piece.
        n->ns.options.modeFlags |= OSTREL_MODE_BY_POSITIONS;   /* every Captain holds the same states */
        n->c.stateVars = vars;
        n->c.stateVarCount = 3;
    }
    for (int32_t r = 0; r < kCaptains; ++r) {
        workFile(r, 0, pattern(24, 'l'));
        workFile(r, 4, pattern(40, 's'));   /* the market-state file: kept apart, not a slice */
    }
    // Runs the two halves directly instead of through store(), which passes no source of states.
    const std::vector<QovStatus> st = cqtest::run(
        grid,
        [&](int32_t r) {
            Node& n = *nodes[static_cast<size_t>(r)];
            return CaptainStoreCubeToHdfs(&n.c, &n.e, StoredPartExtension{}, &source);
        },
        [this] {
            Node& n = *nodes[kCaptains];
            return GeneralStoreCubeToHdfs(&n.g, &n.e, "/cubes/s", 8);
        });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    const Node& g = *nodes[kCaptains];
    const std::string statesTable = std::string(g.e.names[0]) + "st";
    EXPECT_EQ(std::string(g.e.statesName), statesTable);
    // The Captain has the name too, although the General's entry is the one the table name is
    // taken from.
    EXPECT_EQ(std::string(nodes[0]->e.statesName), statesTable);
    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, table().c_str(), &blocks), QOV_OK);
    EXPECT_EQ(blocks.size(), 2u);
    ASSERT_EQ(s->ops->listBlocks(s, statesTable.c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 1u) << "one piece, from the holder only";
    int64_t size = 0;
    const int fd = s->ops->openBlock(s, blocks[0].file.c_str(), &size);
    ASSERT_GE(fd, 0);
    std::string f(static_cast<size_t>(size), '\0');
    ASSERT_EQ(pread(fd, f.data(), f.size(), 0), size);
    close(fd);
    int32_t offset = 0, rowLen = 0, cols = 0;
    memcpy(&offset, f.data() + 12, 4);
    memcpy(&rowLen, f.data() + 16, 4);
    memcpy(&cols, f.data() + 20, 4);
    EXPECT_EQ(rowLen, 40) << "RATE, CURVE and CURVE_0 to CURVE_2; the column list stops before LATER";
    EXPECT_EQ(cols, 5);
    // Three rows of 40 bytes follow the header directly, and the file ends there: unlike a part of
    // the cube, this table is not padded to a block.
    ASSERT_EQ(f.size(), static_cast<size_t>(offset) + 3 * 40);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(memcmp(f.data() + offset + 40 * k, states.rows[static_cast<size_t>(k)].data(), 40), 0) << k;
    // The column names lie between byte 44 and the start of the data.
    const std::string head(f.data() + 44, static_cast<size_t>(offset - 44));
    // Each character of a name takes four bytes, so the seven of CURVE_1 take 28. The length is
    // passed because the text holds zero bytes, and the literal is split because a 1 straight
    // after \0 would be read as part of the escape.
    const std::string curve1 = std::string("C\0\0\0U\0\0\0R\0\0\0V\0\0\0E\0\0\0_\0\0\0" "1\0\0\0", 28);
    EXPECT_NE(head.find(curve1), std::string::npos) << "the element columns are named name_k";
    for (int32_t r = 0; r < kCaptains; ++r)
        EXPECT_EQ(nodes[static_cast<size_t>(r)]->files[4], nullptr) << "the market-state file went with the store";
    qovhHdfsLocalClose(s);
}

TEST_F(StoreGrid, AnInactiveCaptainWithoutDataWritesNoPart) {
    // Every node must agree that Captain 0 is out, so the map changes on all three, and the
    // Captain's own flag with it.
    for (auto& n : nodes) n->activeMap[0] = 0;
    nodes[0]->c.isActive = 0;
    workFile(1, 0, pattern(64, 'z'));
    const std::vector<QovStatus> st = store();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    QovHdfsStore* s = nullptr;
    ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
    std::vector<QovHdfsBlock> blocks;
    ASSERT_EQ(s->ops->listBlocks(s, table().c_str(), &blocks), QOV_OK);
    ASSERT_EQ(blocks.size(), 1u);
    int64_t size = 0;
    const int fd = s->ops->openBlock(s, blocks[0].file.c_str(), &size);
    ASSERT_GE(fd, 0);
    int32_t offset = 0, part = -2;
    // The data offset is at byte 12 of the file, and the part number 16 bytes into the part, after
    // the 8-byte marker and two 4-byte words.
    ASSERT_EQ(pread(fd, &offset, 4, 12), 4);
    ASSERT_EQ(pread(fd, &part, 4, offset + 16), 4);
    close(fd);
    // Captain 1 writes part 0: no Captain of lower rank is active, so its number is not its rank.
    EXPECT_EQ(part, 0) << "part numbers count only the active Captains of lower rank";
    EXPECT_EQ(nodes[0]->ns.hdfsParts, 0);
    EXPECT_EQ(nodes[1]->ns.hdfsParts, 1);
    qovhHdfsLocalClose(s);
}

TEST_F(StoreGrid, AFailedOpenOrJoinLeavesNoTableNoPiecesAndKeepsTheWorkFiles) {
    for (const auto& [inject, expect] :
         std::vector<std::pair<std::string, QovStatus>>{{"open1", TWVS1_HDFS_DN_NO_RES}, {"join", TWVS1_HDFS_CONCAT_FAIL}}) {
        SCOPED_TRACE(inject);
        // The first round leaves its work files open and on disk, as the checks at the end ask.
        // They are closed and removed here so that the second round starts with fresh ones.
        for (int32_t r = 0; r < kCaptains; ++r) {
            Node& n = *nodes[static_cast<size_t>(r)];
            for (QovIoeFile*& f : n.files)
                if (f != nullptr) {
                    f->close(f);
                    f = nullptr;
                }
            if (!n.paths[0].empty()) fs::remove(n.paths[0]);
            workFile(r, 0, pattern(40 + static_cast<size_t>(r), 'k'));
        }
        fs::create_directories(root + "/inject");
        std::ofstream(root + "/inject/" + inject) << "";
        const std::vector<QovStatus> st = store();
        // The failure happens at one node or one step, yet all three nodes must return the same
        // status; otherwise they would part ways in the lockstep.
        for (QovStatus s : st) EXPECT_EQ(s, expect);
        for (auto& n : nodes) EXPECT_EQ(n->e.info, nullptr);
        EXPECT_FALSE(fs::exists(root + "/inject/" + inject)) << "the failure was taken";
        QovHdfsStore* s = nullptr;
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        std::vector<QovHdfsBlock> blocks;
        EXPECT_EQ(s->ops->listBlocks(s, table().c_str(), &blocks), QOVH_HDFS_S_MISSING);
        qovhHdfsLocalClose(s);
        EXPECT_EQ(storeFiles(), 0) << "no piece and no block file is left";
        for (int32_t r = 0; r < kCaptains; ++r) {
            const Node& n = *nodes[static_cast<size_t>(r)];
            EXPECT_TRUE(fs::exists(n.paths[0])) << "a failed store keeps the only copy";
            EXPECT_NE(n.files[0], nullptr);
        }
    }
}

}  // namespace

/* ------------------------------------------------------------ The data-node service */

namespace {

/* The stand-in's data-node service over a store with two block files, for a bounded life. */
struct Service : ::testing::Test {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    GridFunctionSlots table{};
    void* savedGrid = gridstuff;
    std::string root = tmpName("service");
    QovHdfsStore* s = nullptr;
    std::vector<QovHdfsBlock> blocks;
    pid_t pid = -1;
    // 0 until the service has written its port file.
    int32_t port = 0;

    void SetUp() override {
        Exported_QOVHandle = k.h;
        gridstuff = &table;
        fs::remove_all(root);
        ASSERT_EQ(qovhHdfsLocalOpen(root.c_str(), &s), QOV_OK);
        QovHdfsPieceSpec spec{"/svc/t.yxurdat", 8, 1, 8, 62, 0, nullptr, 0, 0};
        QovHdfsPiece* p = nullptr;
        ASSERT_EQ(s->ops->pieceOpen(s, &spec, "nodea", &p), QOV_OK);
        // Sixteen bytes with a row length of 8 give two blocks of one row each, 01234567 and
        // 89abcdef, so the tests can tell from the contents which block they were given.
        ASSERT_EQ(s->ops->pieceAppend(p, "0123456789abcdef", 16), QOV_OK);
        std::string name;
        int32_t y = 0;
        int64_t z = 0;
        // The finished piece reports its name, and the join needs that name to make the table, so
        // neither step can be left out or moved.
        ASSERT_EQ(s->ops->pieceFinish(p, &name, &y, &z), QOV_OK);
        ASSERT_EQ(s->ops->join(s, "/svc/t.yxurdat", {name}), QOV_OK);
        ASSERT_EQ(s->ops->listBlocks(s, "/svc/t.yxurdat", &blocks), QOV_OK);
        ASSERT_EQ(blocks.size(), 2u);
        const std::string program = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "datanode", root.c_str(), "20", static_cast<char*>(nullptr));
            // Reached only if the program cannot be started. _exit ends the child without running
            // the exit handlers or flushing the buffers it shares by copy with the test.
            _exit(127);
        }
        // Waits up to 400 times 5 ms, about two seconds. A file that is missing or not yet
        // readable as a number leaves the port at 0 and the loop goes on.
        for (int i = 0; i < 400 && port == 0; ++i) {
            std::ifstream f(root + "/datanode.port");
            if (!(f >> port)) port = 0;
            if (port == 0) usleep(5000);
        }
        ASSERT_GT(port, 0) << "the service publishes its port";
    }
    void TearDown() override {
        // SetUp may stop before the fork and leave -1, and kill with -1 would signal every process
        // this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Collects the child, so that no ended process is left behind and the service is gone
            // before its directory is removed.
            waitpid(pid, nullptr, 0);
        }
        qovhHdfsLocalClose(s);
        fs::remove_all(root);
        Exported_QOVHandle = previous;
        gridstuff = savedGrid;
    }
    HdfsTableHandle handle(const std::vector<std::string>& files) {
        HdfsTableHandle h;
        h.port = port;
        for (const std::string& f : files) {
            HdfsBlockRecord r{};
            snprintf(r.file, sizeof r.file, "%s", f.c_str());
            // -1 marks a record as not opened; 0 would be a valid descriptor.
            r.fd = -1;
            h.records.push_back(r);
        }
        return h;
    }
    // Reads at fixed places without moving the file position, so it does not matter where the
    // position of a passed descriptor stands. The row begins at the offset stored at byte 12.
    std::string rowsOf(int fd) {
        int32_t offset = 0;
        char b[8] = {};
        EXPECT_EQ(pread(fd, &offset, 4, 12), 4);
        EXPECT_EQ(pread(fd, b, 8, offset), 8);
        return std::string(b, 8);
    }
};

TEST_F(Service, RequestNineteenPassesTheDescriptorsOfTheRecordsInOrder) {
    // The blocks are asked for in reverse, with a missing one between them. Contents that still
    // match their records show that the gap does not shift the descriptors after it.
    HdfsTableHandle h = handle({blocks[1].file, "blk_missing", blocks[0].file});
    h.records[0].state = 0;
    EXPECT_EQ(getHadoopFds(&h), 1);
    ASSERT_GE(h.records[0].fd, 0);
    ASSERT_GE(h.records[2].fd, 0);
    EXPECT_EQ(rowsOf(h.records[0].fd), "89abcdef");
    EXPECT_EQ(rowsOf(h.records[2].fd), "01234567");
    EXPECT_EQ(h.records[0].served, 1);
    // A missing block does not fail the request: its record alone is marked and keeps -1.
    EXPECT_EQ(h.records[1].state, 1);
    EXPECT_EQ(h.records[1].fd, -1);
    for (HdfsBlockRecord& r : h.records)
        if (r.fd >= 0) close(r.fd);
    /* served records are not asked for again */
    EXPECT_EQ(getHadoopFds(&h), 0);
    HdfsTableHandle none;
    none.port = port;
    EXPECT_EQ(getHadoopFds(&none), 0) << "no records: no request";
}

TEST_F(Service, APeerOfAnotherUserIsRefusedAndRequestSeventeenLinksInstead) {
    // The service runs as the user of this test, so expecting the next user number makes its real
    // owner the wrong one.
    qovh_set_text(k.h, "OSENV.QOVMPI_HDFS_SERVICE_UID", std::to_string(geteuid() + 1).c_str());
    HdfsTableHandle h = handle({blocks[0].file, "../etc/passwd"});
    EXPECT_EQ(getHadoopFds(&h), -1) << "the descriptors of a peer of another user are not taken";
    EXPECT_EQ(h.records[0].fd, -1);
    EXPECT_EQ(createHDFSLinks(&h), 1);
    ASSERT_EQ(h.records[0].served, 1);
    // A link replaces the descriptor here: the record's file name now holds the path of the link,
    // not the block's name.
    EXPECT_TRUE(fs::is_symlink(h.records[0].file));
    EXPECT_EQ(h.records[1].state, 1) << "a name that is not a plain block-file name gets no link";
    EXPECT_FALSE(h.linkDir.empty());
    // The directory of links was made by the call, and it stays until the caller removes it.
    fs::remove_all(h.linkDir);
    HdfsTableHandle gone = handle({blocks[0].file});
    gone.port = 1;   /* nothing listens there */
    EXPECT_EQ(getHadoopFds(&gone), -1);
    EXPECT_EQ(createHDFSLinks(&gone), -1);
}

}  // namespace

namespace {

/*
** A connection read to its length: all of it (0), a peer that closes
** first (-1, the bytes that came), and no connection at all (refused).
*/
TEST(ServiceRead, AConnectionIsReadToItsLengthOrToThePeersEnd) {
    qovt::Kernel k;
    auto* ext = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
    ASSERT_NE(ext, nullptr);
    static const int32_t kParams[4] = {2, 1, 6, 1};
    struct Case {
        const char* sent;
        int64_t asked;
        int32_t rc;
        const char* got;
    };
    // Exactly the length, less than was sent, an end before the length, and an end before any
    // byte. A short read returns -1 but still delivers what came.
    for (const Case& c : {Case{"0123456789", 10, 0, "0123456789"}, Case{"0123456789", 4, 0, "0123"},
                          Case{"0123", 10, -1, "0123"}, Case{"", 8, -1, ""}}) {
        SCOPED_TRACE(c.sent);
        QovStatus st = QOV_OK;
        QovitcpSocket* listener = ext->createSocket(ext, kParams, "skserver", &st);
        ASSERT_NE(listener, nullptr);
        ASSERT_EQ(listener->listen(listener, nullptr, 0, 0), QOV_OK);
        uint16_t port = 0;
        // No port number is fixed in the listen call, so the one in use is asked for here.
        ASSERT_EQ(listener->localPort(listener, &port), QOV_OK);
        ASSERT_EQ(listener->setup(listener, 1), QOV_OK);
        QovitcpSocket* conn = ext->createSocket(ext, kParams, "skserver", &st);
        ASSERT_NE(conn, nullptr);
        // The system completes the connection while it waits in the listener's queue, so one
        // thread can connect first and accept afterwards.
        ASSERT_EQ(conn->connect(conn, L"127.0.0.1", 9, port), QOV_OK);
        QovitcpSocket* peer = listener->accept(listener);
        ASSERT_NE(peer, nullptr);
        if (*c.sent != '\0') {
            ASSERT_EQ(peer->write(peer, c.sent, static_cast<int64_t>(strlen(c.sent))), 0);
        }
        // Closed before the read: the bytes already sent still arrive, and then the end. Were the
        // peer left open, the cases that ask for more than was sent would wait for it.
        peer->destroy(peer);
        char buf[16] = {};
        // Goes in as the number of bytes wanted and comes back as the number read, which is why
        // the text is built from it below.
        int64_t length = c.asked;
        // A value no case expects, so a call that leaves the status unset is noticed.
        int32_t status = 99;
        EXPECT_EQ(socketRead(conn, buf, &length, &status), c.rc);
        EXPECT_EQ(status, c.rc);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(length)), c.got);
        conn->destroy(conn);
        listener->destroy(listener);
    }
    char buf[4];
    int64_t length = 4;
    // Without a connection the call returns at once, and it accepts a null status pointer.
    EXPECT_EQ(socketRead(nullptr, buf, &length, nullptr), static_cast<int32_t>(QOV_S_BADARG));
    k.h->qovExtensionRelease(k.h, &ext->base);
}

}  // namespace
