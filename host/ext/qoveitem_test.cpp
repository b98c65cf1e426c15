/*
** Tests of qoveitem: typed round trips through nested sub-stores, the
** write marker, appending across opens, the member walk, images from
** memory, replacement of the file on close only, the lock of a store being
** created, discard, the statuses of bad calls, and a few hundred truncated
** or corrupted files.
*/
#include "qov/ext/qoveitem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

// Drives a dynamically loaded item-store extension through its C-style function pointers, with
// GoogleTest checking return values and status words. The fixture gives each test its own kernel,
// extension handle and temporary directory, and wraps the open calls so that tests can pass plain
// strings. A typical test creates a store, writes items, closes the items and then the store so
// that the file appears at its path, and reopens it to check what was kept. Several tests start
// from one small sample store, whose bytes they also reopen from memory, damage on purpose or
// compare with pinned values.
const int32_t kInt32Map[2] = {QOVEITEM_MAP_INT32, 0};
// A map is a list of type words ended by 0. A word with no count in its low bits, as here, covers
// whatever remains of the read, so one such map serves a read of 4 bytes as well as one of 12.
const int32_t kInt64Map[2] = {QOVEITEM_MAP_INT64, 0};
const int32_t kDoubleMap[2] = {QOVEITEM_MAP_DOUBLE, 0};
const int32_t kTextMap[2] = {QOVEITEM_MAP_TEXT, 0};

// Widens char by char with no decoding, so it suits ASCII paths such as those built under the
// fixture's directory.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, not an error, so callers assert a minimum
// size before they index into the result.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void putFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The sum covers everything from offset 32 on and is stored low byte first at offsets 24 to 27.
// The header itself is not summed. The buffer must hold at least 32 bytes, or the unsigned
// subtraction wraps to a huge length.
void resealChecksum(std::vector<uint8_t>* b) {
    /* the store's CRC-32 (zlib's), to make corrupted files that pass the check */
    uint32_t c = static_cast<uint32_t>(crc32_z(0, b->data() + 32, b->size() - 32));
    for (int i = 0; i < 4; ++i) (*b)[24 + i] = static_cast<uint8_t>(c >> (8 * i));
}

class ItemStore : public ::testing::Test {
protected:
    // Being a member, the kernel is destroyed after TearDown has run, so it is still alive when
    // the extension is unloaded there.
    qovt::Kernel k;
    QoveitemExt* x = nullptr;
    std::string dir;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qoveitem_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, which is why a
    // directory that cannot be opened and a null extension are both tolerated.
    void TearDown() override {
        if (DIR* d = opendir(dir.c_str())) {
            // Skipping names that start with a dot leaves out "." and "..". The removal is flat,
            // since the stores under test are single files, and rmdir succeeds only once the
            // directory is empty.
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
        if (x != nullptr) {
            EXPECT_EQ(x->unload(x), QOV_OK);
        }
    }
    // Hides the system's open inside the fixture, so tests that need a raw descriptor must write
    // ::open. The wide copy lives until the call returns, and its length is passed explicitly.
    QoveitemStore* open(const std::string& path, int32_t mode, int32_t* st) {
        std::wstring w = wide(path);
        return x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), mode, st);
    }
    // Measures the name with wcslen, so a name containing a NUL, or a deliberately wrong length,
    // has to go to the extension's function directly.
    QoveitemStore* sub(QoveitemStore* parent, const wchar_t* name, int32_t mode, int32_t* st) {
        return x->openStore(x, parent, name, static_cast<int32_t>(wcslen(name)), mode, st);
    }
    QoveitemItem* item(QoveitemStore* s, const wchar_t* name, int32_t mode, int32_t* st) {
        return x->openItem(x, s, name, static_cast<int32_t>(wcslen(name)), mode, st);
    }
    /* Writes one item of bytes, checking every step. */
    void writeItem(QoveitemStore* s, const wchar_t* name, const void* p, int32_t n) {
        // Starts at a nonzero value so that the zero check after the open proves the call stored a
        // status. Many tests preset it for the same reason.
        int32_t st = 1;
        QoveitemItem* it = item(s, name, QOVEITEM_WRITE, &st);
        // A failed ASSERT leaves this helper only; the calling test is marked failed but carries
        // on with its next statement.
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(it->write(it, p, n, &st), 0);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(it->close(it), 0);
    }
    /* A small valid store: a root item, a sub-store with an item. */
    std::string sampleStore() {
        std::string path = dir + "/sample.qoveitem";
        int32_t st = 1;
        QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
        EXPECT_EQ(st, 0);
        if (s == nullptr) return path;
        int32_t v[3] = {131, 7, -1};
        writeItem(s, L"VERSION_INFO", v, sizeof v);
        QoveitemStore* g = sub(s, L"PROJSTORE_0", QOVEITEM_CREATE, &st);
        EXPECT_NE(g, nullptr);
        // A 32-bit length, 5, low byte first, followed by its 5 characters. That makes 9 bytes;
        // the literal's own terminating NUL is not written.
        const char text[] = "\x05\x00\x00\x00hello";
        if (g != nullptr) {
            writeItem(g, L"PROJECT", text, 9);
            EXPECT_EQ(g->close(g), 0);
        }
        EXPECT_EQ(s->close(s), 0);
        return path;
    }
};

TEST_F(ItemStore, EveryTypeMapRoundTripsThroughNestedSubStores) {
    std::string path = dir + "/_tavrel_data.qoveitem";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(st, 0);
    // The marker is -1 on a store open for writing, sub-stores included, and 0 on one reopened for
    // reading.
    EXPECT_EQ(s->writeMarker, -1);
    // A sub-store may be made with the write mode as well as the create mode used for INNER below,
    // whereas a file path opened with the write mode is refused.
    QoveitemStore* version = sub(s, L"VERSION_STORE", QOVEITEM_WRITE, &st);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->writeMarker, -1);
    int32_t v = 131;
    writeItem(version, L"VERSION_INFO", &v, 4);
    QoveitemStore* deep = sub(version, L"INNER", QOVEITEM_CREATE, &st);
    ASSERT_NE(deep, nullptr);
    const int32_t ints[3] = {1, -2, 2147483647};
    // The second value needs more than 32 bits, so a path that cut it to an int32 would show in
    // the comparison.
    const int64_t longs[2] = {-5, int64_t{1} << 40};
    const double dbls[2] = {0.1, -1e300};
    const char text[] = "The quick brown fox";
    QoveitemItem* it = item(deep, L"DATA", QOVEITEM_WRITE, &st);
    ASSERT_NE(it, nullptr);
    // Successive writes through one handle join into a single run of bytes with no type or
    // boundary recorded: 12 + 16 + 16 + 19 = 63. The reader has to ask for the same layout.
    ASSERT_EQ(it->write(it, ints, sizeof ints, &st), 0);
    ASSERT_EQ(it->write(it, longs, sizeof longs, &st), 0);
    ASSERT_EQ(it->write(it, dbls, sizeof dbls, &st), 0);
    ASSERT_EQ(it->write(it, text, 19, &st), 0);
    EXPECT_EQ(it->size, 12 + 16 + 16 + 19);
    ASSERT_EQ(it->close(it), 0);
    EXPECT_EQ(deep->close(deep), 0);
    EXPECT_EQ(version->close(version), 0);
    ASSERT_EQ(s->close(s), 0);

    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(s->writeMarker, 0);
    EXPECT_EQ(x->representation(x, s), 1);
    version = sub(s, L"VERSION_STORE", QOVEITEM_READ, &st);
    ASSERT_NE(version, nullptr);
    deep = sub(version, L"INNER", QOVEITEM_READ, &st);
    ASSERT_NE(deep, nullptr);
    it = item(deep, L"DATA", QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    int32_t gotInts[3];
    int64_t gotLongs[2];
    double gotDbls[2];
    char gotText[19];
    EXPECT_EQ(it->read(it, gotInts, sizeof gotInts, kInt32Map, &st), 12);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(it->read(it, gotLongs, sizeof gotLongs, kInt64Map, &st), 16);
    EXPECT_EQ(it->read(it, gotDbls, sizeof gotDbls, kDoubleMap, &st), 16);
    // The text is fetched in two parts, 4 bytes with a map and 15 without, which shows that the
    // position carries over between calls and that a null map hands out plain bytes.
    EXPECT_EQ(it->read(it, gotText, 4, kTextMap, &st), 4);
    EXPECT_EQ(it->read(it, gotText + 4, 15, nullptr, &st), 15);
    EXPECT_EQ(memcmp(gotInts, ints, sizeof ints), 0);
    EXPECT_EQ(memcmp(gotLongs, longs, sizeof longs), 0);
    EXPECT_EQ(memcmp(gotDbls, dbls, sizeof dbls), 0);
    EXPECT_EQ(memcmp(gotText, text, 19), 0);
    // The 63 bytes are used up, so the read returns 0 and the status, not the count, says that
    // this is the end.
    EXPECT_EQ(it->read(it, gotInts, 4, kInt32Map, &st), 0);
    EXPECT_EQ(st, QOVEITEM_S_EOF);
    EXPECT_EQ(it->close(it), 0);
    QoveitemItem* vi = item(version, L"VERSION_INFO", QOVEITEM_READ, &st);
    ASSERT_NE(vi, nullptr);
    int32_t gotV = 0;
    EXPECT_EQ(vi->read(vi, &gotV, 4, kInt32Map, &st), 4);
    EXPECT_EQ(gotV, 131);
    EXPECT_EQ(vi->close(vi), 0);
    EXPECT_EQ(deep->close(deep), 0);
    EXPECT_EQ(version->close(version), 0);
    EXPECT_EQ(s->close(s), 0);
}

TEST_F(ItemStore, TypeMapsCheckLengthsAndMixedMapsCoverTheRead) {
    std::string path = dir + "/maps.qoveitem";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    uint8_t bytes[24];
    for (int i = 0; i < 24; ++i) bytes[i] = static_cast<uint8_t>(i);
    writeItem(s, L"B", bytes, 24);
    // Reading works inside a store that is still being created, provided the item's writer has
    // been closed, as writeItem does.
    QoveitemItem* it = item(s, L"B", QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    uint8_t out[24];
    // The low bits count values: 2 int32 take 8 bytes, 1 double takes 8, and the uncounted int64
    // takes the last 8 of 24.
    const int32_t mixed[4] = {QOVEITEM_MAP_INT32 | 2, QOVEITEM_MAP_DOUBLE | 1, QOVEITEM_MAP_INT64, 0};
    const int32_t unknown[2] = {0x07000000, 0};
    // Three int32 need 12 bytes, more than the 8 this map is used to read.
    const int32_t tooLong[2] = {QOVEITEM_MAP_INT32 | 3, 0};
    struct Case {
        int32_t count;
        const int32_t* map;
        int32_t bytes, status;
        const char* why;
    } cases[] = {
        {6, kInt32Map, 0, QOVEITEM_S_BADFLAGS, "6 bytes are no whole int32 values"},
        {4, kDoubleMap, 0, QOVEITEM_S_BADFLAGS, "4 bytes are no double"},
        {8, unknown, 0, QOVEITEM_S_BADFLAGS, "unknown map type"},
        {8, tooLong, 0, QOVEITEM_S_BADFLAGS, "map longer than the read"},
        {24, mixed, 24, 0, "int32 pair, a double, then int64 for the rest"},
        {1, nullptr, 0, QOVEITEM_S_EOF, "nothing left"},
    };
    for (const Case& c : cases) {
        st = 99;
        EXPECT_EQ(it->read(it, out, c.count, c.map, &st), c.bytes) << c.why;
        EXPECT_EQ(st, c.status) << c.why;
    }
    EXPECT_EQ(memcmp(out, bytes, 24), 0) << "a refused read does not move the position";
    EXPECT_EQ(it->close(it), 0);
    EXPECT_EQ(s->close(s), 0);
}

// Item bytes are stored as given, so writing big-endian bytes by hand and changing the header's
// representation byte yields a store that looks as if it came from the other byte order.
TEST_F(ItemStore, ByteSwappedStoreIsConvertedByTheMaps) {
    std::string path = dir + "/be.qoveitem";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    /* The bytes of 1 (int32), 2 (int64) and 1.5 (double) as a big-endian machine writes them. */
    /* then 40 (a 64-bit size) likewise */
    const uint8_t be[28] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
    writeItem(s, L"N", be, 28);
    ASSERT_EQ(s->close(s), 0);
    std::vector<uint8_t> b = fileBytes(path);
    ASSERT_GT(b.size(), 32u);
    // Offset 12 holds the representation: 1 is the little-endian form the header test expects, and
    // 3 makes the maps reverse each value. The int32 bytes 0, 0, 0, 1 then read as 1.
    b[12] = 3;
    resealChecksum(&b);
    s = x->openImage(x, b.data(), static_cast<int64_t>(b.size()), L"RiskData", 8, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(s->representation, 3);
    QoveitemItem* it = item(s, L"N", QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    int32_t i32 = 0;
    int64_t i64 = 0;
    double d = 0;
    EXPECT_EQ(it->read(it, &i32, 4, kInt32Map, &st), 4);
    EXPECT_EQ(it->read(it, &i64, 8, kInt64Map, &st), 8);
    EXPECT_EQ(it->read(it, &d, 8, kDoubleMap, &st), 8);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(i64, 2);
    EXPECT_EQ(d, 1.5);
    int64_t size = 0;
    // An 8-byte size goes through its own map and is reversed like an int64, so the trailing bytes
    // ending in 40 give 40.
    EXPECT_EQ(it->read(it, &size, 8, sizemap, &st), 8);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(it->close(it), 0);
    EXPECT_EQ(s->close(s), 0);
}

TEST_F(ItemStore, WritingAppendsAcrossOpensAndOneWriterAtATime) {
    std::string path = dir + "/desc.rskcdesc";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    int32_t first[3] = {175, 502, 128};
    writeItem(s, L"Version", first, sizeof first);
    // Opening an existing item for writing keeps its 12 bytes and adds after them. With the 8
    // bytes written below, the item ends at 20.
    QoveitemItem* w = item(s, L"Version", QOVEITEM_WRITE_OBJ, &st);
    ASSERT_NE(w, nullptr);
    // While one writer is open, a second writer and a reader are both turned away with the same
    // status. The refusals leave the first writer usable.
    EXPECT_EQ(item(s, L"Version", QOVEITEM_WRITE_FIRST, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_ITEMLOCKED);
    EXPECT_EQ(item(s, L"Version", QOVEITEM_READ, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_ITEMLOCKED);
    int32_t rest[2] = {3, 0};
    ASSERT_EQ(w->write(w, rest, sizeof rest, &st), 0);
    int32_t dummy = 0;
    EXPECT_EQ(w->read(w, &dummy, 4, nullptr, &st), 0);
    EXPECT_EQ(st, QOVEITEM_S_BADFLAGS) << "no reading through a writer";
    ASSERT_EQ(w->close(w), 0);
    ASSERT_EQ(s->close(s), 0);
    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    QoveitemItem* r = item(s, L"Version", QOVEITEM_READ, &st);
    ASSERT_NE(r, nullptr);
    int32_t all[5] = {};
    EXPECT_EQ(r->read(r, all, sizeof all, kInt32Map, &st), 20);
    EXPECT_EQ(all[0], 175);
    EXPECT_EQ(all[2], 128);
    EXPECT_EQ(all[3], 3);
    // The refusal comes back here as the return value of write, while a refused read returns 0 and
    // reports through the status.
    EXPECT_EQ(r->write(r, all, 4, &st), QOVEITEM_S_BADFLAGS);
    EXPECT_EQ(r->close(r), 0);
    EXPECT_EQ(s->close(s), 0);
}

TEST_F(ItemStore, MemberWalkGivesCreationOrderAndTypes) {
    std::string path = dir + "/walk.qoveitem";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    int32_t one = 1;
    writeItem(s, L"ZETA", &one, 4);
    QoveitemStore* g = sub(s, L"PROJSTORE_0", QOVEITEM_CREATE, &st);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->close(g), 0);
    writeItem(s, L"ALPHA", &one, 4);
    ASSERT_EQ(s->close(s), 0);
    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    std::vector<std::pair<std::wstring, int32_t>> seen;
    QOVChar buf[QOVEITEM_NAME_MAX];
    int32_t len = 0, type = 0;
    // A null previous name starts the walk; after that, each call is given the name it last
    // returned.
    const QOVChar* prev = nullptr;
    int32_t prevLen = 0;
    std::wstring last;
    int32_t rc;
    while ((rc = x->nextMember(x, s, prev, prevLen, buf, &len, &type)) == 0) {
        // The name is copied out of the buffer because the next call takes it as input while
        // filling that same buffer. Its length comes from the call, so no terminator is relied on.
        // The pointer is taken again after each assign, which may move the string's storage.
        last.assign(buf, static_cast<size_t>(len));
        seen.emplace_back(last, type);
        prev = last.c_str();
        prevLen = len;
    }
    EXPECT_EQ(rc, QOVEITEM_S_EOF);
    // ZETA comes before ALPHA, so a walk sorted by name would fail here.
    std::vector<std::pair<std::wstring, int32_t>> want = {
        {L"ZETA", QOVEITEM_MEMBER_ITEM}, {L"PROJSTORE_0", QOVEITEM_MEMBER_STORE}, {L"ALPHA", QOVEITEM_MEMBER_ITEM}};
    EXPECT_EQ(seen, want);
    // An unknown previous name is told apart from the end of the walk by its status.
    EXPECT_EQ(x->nextMember(x, s, L"NOPE", 4, buf, &len, &type), QOVEITEM_S_NOTFOUND);
    /* A numbered series ends with the first absent number. */
    int n = 0;
    for (;; ++n) {
        std::wstring name = L"PROJSTORE_" + std::to_wstring(n);
        QoveitemStore* p = x->openStore(x, s, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st);
        if (p == nullptr) break;
        EXPECT_EQ(p->close(p), 0);
    }
    EXPECT_EQ(n, 1);
    EXPECT_EQ(st, QOVEITEM_S_NOTFOUND);
    EXPECT_EQ(s->close(s), 0);
}

/* Members looked up in any order, after a hit near the end or a miss, are the ones of that name. */
TEST_F(ItemStore, LookupsInAnyOrderFindTheirOwnMember) {
    std::string path = dir + "/order.qoveitem";
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    constexpr int32_t kCount = 7;
    // Each item's value is the number in its name, so a lookup that lands on a neighbour is caught
    // by the value and not just by a null check.
    for (int32_t i = 0; i < kCount; ++i) writeItem(s, (L"ITEM_" + std::to_wstring(i)).c_str(), &i, 4);
    ASSERT_EQ(s->close(s), 0);
    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    const std::vector<int32_t> orders[] = {
        {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}, {3, 6, 0, 6, 4, 1, -1, 2, 5, 5}};
    for (const auto& order : orders)
        for (int32_t want : order) {
            const std::wstring name = want < 0 ? L"ITEM_9" : L"ITEM_" + std::to_wstring(want);
            QoveitemItem* it = item(s, name.c_str(), QOVEITEM_READ, &st);
            if (want < 0) {
                EXPECT_EQ(it, nullptr);
                EXPECT_EQ(st, QOVEITEM_S_NOTFOUND);
                continue;
            }
            ASSERT_NE(it, nullptr) << want;
            int32_t got = -1;
            const int32_t map[] = {QOVEITEM_MAP_INT32 | 1, 0};
            EXPECT_EQ(it->read(it, &got, 4, map, &st), 4);
            EXPECT_EQ(got, want);
            EXPECT_EQ(it->close(it), 0);
        }
    EXPECT_EQ(s->close(s), 0);
}

TEST_F(ItemStore, ImageFromMemoryReadsLikeTheFile) {
    std::string path = sampleStore();
    std::vector<uint8_t> b = fileBytes(path);
    int32_t st = 1;
    QoveitemStore* s = x->openImage(x, b.data(), static_cast<int64_t>(b.size()), L"RiskMetadata", 12, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(st, 0);
    // The size does not change, so the vector reuses its storage and the very bytes passed to
    // openImage become zero. A store still pointing at them would fail the reads below.
    b.assign(b.size(), 0);  /* the store keeps its own copy */
    QoveitemStore* g = sub(s, L"PROJSTORE_0", QOVEITEM_READ, &st);
    ASSERT_NE(g, nullptr);
    QoveitemItem* it = item(g, L"PROJECT", QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    int32_t len = 0;
    // Zeroed and one longer than the 5 characters read, so the string comparison finds its
    // terminator.
    char text[6] = {};
    EXPECT_EQ(it->read(it, &len, 4, kInt32Map, &st), 4);
    // The length just read from the item's first 4 bytes, 5, drives this read.
    EXPECT_EQ(it->read(it, text, len, nullptr, &st), 5);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(it->close(it), 0);
    EXPECT_EQ(item(s, L"NEW", QOVEITEM_WRITE, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_FOREIGN) << "an image is read-only";
    EXPECT_EQ(g->close(g), 0);
    EXPECT_EQ(s->close(s), 0);
    // Read afresh because the first buffer was zeroed above. The two calls below are thus refused
    // for their mode and their zero length, not for bad contents.
    std::vector<uint8_t> again = fileBytes(path);
    EXPECT_EQ(x->openImage(x, again.data(), static_cast<int64_t>(again.size()), L"RiskData", 8, QOVEITEM_CREATE, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_BADFLAGS);
    EXPECT_EQ(x->openImage(x, again.data(), 0, L"RiskData", 8, QOVEITEM_READ, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_INVALID);
}

TEST_F(ItemStore, TheOldFileSurvivesUntilCloseAndTheNewOneIsPrivate) {
    std::string path = sampleStore();
    std::vector<uint8_t> old = fileBytes(path);
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    int32_t v = 9;
    writeItem(s, L"OTHER", &v, 4);
    EXPECT_EQ(fileBytes(path), old) << "nothing reaches the path before close";
    // The first creator still holds the path, so a second create is refused even within the same
    // process.
    EXPECT_EQ(open(path, QOVEITEM_CREATE, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_INUSE);
    ASSERT_EQ(s->close(s), 0);
    EXPECT_NE(fileBytes(path), old);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // The finished file can be read and written by its owner alone.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // Just the store itself should remain, so a lock file left beside it would make the count 2.
    int files = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 1) << "no temporary file is left";
    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    // A create starts empty: the sample's members are not merged into the new store.
    EXPECT_EQ(item(s, L"VERSION_INFO", QOVEITEM_READ, &st), nullptr) << "the new store replaced the old";
    EXPECT_EQ(st, QOVEITEM_S_NOTFOUND);
    EXPECT_EQ(s->close(s), 0);
}

TEST_F(ItemStore, DiscardRemovesAReadStoreAndDropsANewOne) {
    std::string path = sampleStore();
    int32_t st = 1;
    QoveitemStore* s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    // Discarding a store opened for reading deletes its file. The call also ends the handle, so no
    // close follows it.
    EXPECT_EQ(x->discardStore(x, s), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(open(path, QOVEITEM_READ, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_NOTFOUND);
    std::string fresh = dir + "/never.qoveitem";
    s = open(fresh, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr);
    int32_t v = 1;
    writeItem(s, L"A", &v, 4);
    // Discarding a store being created leaves nothing at its path. The same action is reached here
    // through the store's own function pointer instead of the extension's.
    EXPECT_EQ(s->discard(s), 0);
    EXPECT_NE(access(fresh.c_str(), F_OK), 0);
    s = open(fresh, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr) << "the path is free again";
    EXPECT_EQ(x->closeStore(x, s), 0);
}

TEST_F(ItemStore, BadCallsGiveTheirStatuses) {
    std::string path = sampleStore();
    int32_t st = 0;
    std::wstring longName(QOVEITEM_NAME_MAX + 1, L'N');
    QoveitemStore* s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    // The call under test is an argument, so it has finished and set the status before the body
    // runs and looks at it through the captured reference.
    auto expect = [&](const char* what, void* got, int32_t wantStatus) {
        EXPECT_EQ(got, nullptr) << what;
        EXPECT_EQ(st, wantStatus) << what;
    };
    expect("missing store", open(dir + "/absent.qoveitem", QOVEITEM_READ, &st), QOVEITEM_S_NOTFOUND);
    expect("store mode 6", open(path, QOVEITEM_WRITE, &st), QOVEITEM_S_BADFLAGS);
    expect("store mode 0", open(path, 0, &st), QOVEITEM_S_BADFLAGS);
    expect("directory as store", open(dir, QOVEITEM_READ, &st), QOVEITEM_S_OPENFILE);
    expect("item mode 2", item(s, L"VERSION_INFO", 2, &st), QOVEITEM_S_BADFLAGS);
    expect("item without store", item(nullptr, L"VERSION_INFO", QOVEITEM_READ, &st), QOVEITEM_S_NULLPARENT);
    expect("absent item", item(s, L"NOPE", QOVEITEM_READ, &st), QOVEITEM_S_NOTFOUND);
    // Asking for a member as the wrong kind gives the same status as a name that is absent, here
    // and in the next check.
    expect("sub-store read as item", item(s, L"PROJSTORE_0", QOVEITEM_READ, &st), QOVEITEM_S_NOTFOUND);
    expect("item read as sub-store", sub(s, L"VERSION_INFO", QOVEITEM_READ, &st), QOVEITEM_S_NOTFOUND);
    expect("writing a read store", item(s, L"NEW", QOVEITEM_WRITE, &st), QOVEITEM_S_FOREIGN);
    expect("sub-store in a read store", sub(s, L"NEW", QOVEITEM_WRITE, &st), QOVEITEM_S_FOREIGN);
    expect("name too long", x->openItem(x, s, longName.c_str(), static_cast<int32_t>(longName.size()),
                                        QOVEITEM_READ, &st), QOVEITEM_S_NAMETOOLONG);
    expect("empty name", x->openItem(x, s, L"", 0, QOVEITEM_READ, &st), QOVEITEM_S_INVALID);
    // The explicit length of 3 carries the NUL into the call; wcslen would have measured this name
    // as 1.
    expect("name with NUL", x->openItem(x, s, L"A\0B", 3, QOVEITEM_READ, &st), QOVEITEM_S_INVALID);
    EXPECT_EQ(s->close(s), 0);

    /* A handle left open in a closed store is orphaned, not a crash. */
    s = open(path, QOVEITEM_READ, &st);
    ASSERT_NE(s, nullptr);
    QoveitemItem* it = item(s, L"VERSION_INFO", QOVEITEM_READ, &st);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(s->close(s), 0);
    int32_t v = 0;
    // The read fails with a status of its own and leaves the buffer's count at 0, while the close
    // below still succeeds, so a holder may close item and store in either order.
    EXPECT_EQ(it->read(it, &v, 4, kInt32Map, &st), 0);
    EXPECT_EQ(st, QOVEITEM_S_INVALID);
    EXPECT_EQ(it->close(it), 0);

    /* A store made in a directory that does not exist is refused at once: its lock cannot be made there. */
    errno = 0;
    EXPECT_EQ(open(dir + "/no/such/dir.qoveitem", QOVEITEM_CREATE, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_OPENFILE);
    EXPECT_EQ(errno, ENOENT) << "the system's reason is kept for the caller";
}

/*
** A create holds "<path>.lock" locked until close: a create while another
** holder has it locked is refused with QOVEITEM_S_INUSE and makes nothing;
** a lock file its holder left unlocked (a crashed run) is taken over; the
** close removes it.
*/
TEST_F(ItemStore, ACreateLocksItsPathAcrossHoldersUntilClose) {
    const std::string path = dir + "/locked.qoveitem", lock = path + ".lock";
    // flock locks belong to the open file description, so a descriptor opened separately in this
    // same process conflicts with the store's own as another process would.
    const int other = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    int32_t st = 0;
    EXPECT_EQ(open(path, QOVEITEM_CREATE, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_INUSE);
    EXPECT_NE(access(lock.c_str(), F_OK), -1) << "the other holder's lock file stays";
    ::close(other); /* the holder ends without removing its lock file */
    // Closing the descriptor released the lock but left the file in place, so this create meets an
    // existing, unlocked lock file and must take it over.
    QoveitemStore* s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr) << st;
    // Opened without O_CREAT, so a valid descriptor also proves that the lock file exists. LOCK_NB
    // then makes the conflicting request fail at once instead of waiting forever.
    const int probe = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the store holds the lock while it is open";
    ::close(probe);
    int32_t v = 1;
    writeItem(s, L"ITEM", &v, 4);
    ASSERT_EQ(s->close(s), 0);
    EXPECT_EQ(access(lock.c_str(), F_OK), -1) << "the close removes the lock file";
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    s = open(path, QOVEITEM_CREATE, &st);
    ASSERT_NE(s, nullptr) << "a closed store's path can be created again";
    EXPECT_EQ(s->discard(s), 0);
    EXPECT_EQ(access(lock.c_str(), F_OK), -1) << "a discard removes it too";
}

TEST_F(ItemStore, TruncatedAndCorruptedFilesGiveStatuses) {
    std::string path = sampleStore();
    const std::vector<uint8_t> good = fileBytes(path);
    ASSERT_GT(good.size(), 40u);
    // A fixed seed and direct use of the generator's output give the same damage on each run, so a
    // failure can be repeated.
    std::mt19937 rng(2024);
    int refused = 0, opened = 0;
    // With mustFail set, opening is an error. Without it either outcome is accepted, but a refusal
    // must carry a nonzero status and an opened store must survive the walk.
    auto tryBytes = [&](const std::vector<uint8_t>& b, bool mustFail, const std::string& what) {
        int32_t st = 0;
        QoveitemStore* s = x->openImage(x, b.data(), static_cast<int64_t>(b.size()), L"RiskMetadata", 12,
                                        QOVEITEM_READ, &st);
        if (s == nullptr) {
            EXPECT_NE(st, 0) << what;
            ++refused;
            return;
        }
        EXPECT_FALSE(mustFail) << what;
        EXPECT_EQ(st, 0) << what;
        ++opened;
        /* Whatever opened must be walkable and readable. */
        QOVChar buf[QOVEITEM_NAME_MAX];
        int32_t len = 0, type = 0;
        std::wstring prev;
        // An empty previous name starts the walk here, as a null one does elsewhere. Items of the
        // top level are read to their end; sub-stores are listed but not entered.
        while (x->nextMember(x, s, prev.c_str(), static_cast<int32_t>(prev.size()), buf, &len, &type) == 0) {
            prev.assign(buf, static_cast<size_t>(len));
            if (type == QOVEITEM_MEMBER_ITEM) {
                QoveitemItem* it = x->openItem(x, s, buf, len, QOVEITEM_READ, &st);
                ASSERT_NE(it, nullptr) << what;
                uint8_t tmp[64];
                // One byte at a time, so the loop ends exactly at the item's end and the status
                // checked after it is that of the final read.
                while (it->read(it, tmp, 1, nullptr, &st) == 1) {
                }
                EXPECT_EQ(st, QOVEITEM_S_EOF) << what;
                it->close(it);
            }
        }
        s->close(s);
    };
    // With the sample's 229 bytes, n runs 0, 3, ... 228, which is 77 cuts, the last one a single
    // byte short.
    for (size_t n = 0; n < good.size(); n += 3)
        tryBytes(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)), true,
                 "truncated to " + std::to_string(n));
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> b = good;
        size_t at = rng() % b.size();
        b[at] = static_cast<uint8_t>(b[at] ^ (1u << (rng() % 8)));
        tryBytes(b, true, "bit flip at " + std::to_string(at));
        /* The same damage behind a valid checksum reaches the parser itself. */
        if (at >= 32) {
            resealChecksum(&b);
            tryBytes(b, false, "resealed flip at " + std::to_string(at));
        }
        std::vector<uint8_t> r = good;
        // Picks a start in the body, from 32 to the last byte. Up to 8 bytes are replaced, fewer
        // near the end: a start at 228 of 229 changes one.
        size_t from = 32 + rng() % (r.size() - 32);
        for (size_t j = from; j < r.size() && j < from + 8; ++j) r[j] = static_cast<uint8_t>(rng());
        resealChecksum(&r);
        tryBytes(r, false, "resealed random bytes at " + std::to_string(from));
    }
    /* The file form gives the same status as the image. */
    std::vector<uint8_t> cut(good.begin(), good.begin() + 40);
    putFile(path, cut);
    int32_t st = 0;
    EXPECT_EQ(open(path, QOVEITEM_READ, &st), nullptr);
    EXPECT_EQ(st, QOVEITEM_S_INVALID);
    // The 77 cuts and 300 unsealed flips account for 377 refusals, so passing 400 takes at least
    // 24 more from resealed damage, which shows that the parser rejects bad structure behind a
    // matching checksum.
    EXPECT_GT(refused, 400);
    EXPECT_GT(opened, 0) << "some resealed mutations only change item bytes";
}

/*
** The header of the sample store as written on a little-endian host: the
** body's length at 16 and its CRC-32 at 24, both pinned (the CRC as the
** store's own table-driven CRC gave it before it took zlib's), so a change of
** checksum or layout cannot pass unnoticed.
*/
TEST_F(ItemStore, SampleStoreHeaderKeepsItsLengthAndChecksum) {
    std::string path = sampleStore();
    const std::vector<uint8_t> b = fileBytes(path);
    ASSERT_GE(b.size(), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 8), "QOVITEMS");
    if (b[12] != 1) GTEST_SKIP() << "pinned for little-endian stores";
    uint64_t body = 0;
    // Goes from offset 23 down to 16, so the lowest byte is shifted in last and the value is read
    // as little-endian on whatever host runs this.
    for (int i = 7; i >= 0; --i) body = (body << 8) | b[16 + static_cast<size_t>(i)];
    // Each byte is made unsigned 32-bit before its shift, so a high top byte cannot run into the
    // sign bit of an int. The stored order F3 08 E8 6E gives 0x6EE808F3.
    const uint32_t crc = uint32_t{b[24]} | uint32_t{b[25]} << 8 | uint32_t{b[26]} << 16 | uint32_t{b[27]} << 24;
    EXPECT_EQ(body, b.size() - 32);
    // The file is thus 32 + 197 = 229 bytes long.
    EXPECT_EQ(body, 197u);
    EXPECT_EQ(crc, 0x6EE808F3u);
}

}  // namespace
