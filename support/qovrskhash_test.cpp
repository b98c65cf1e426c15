// Hash tables: sizes, bucket hash, insert/find/remove, insertion order,
// case rules, key forms, pool ownership and exhausted pools.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "fakepool_test.h"
#include "qovext.h"
#include "qovrskhash.h"
#include "testkit.h"

namespace {

using qovtest::FakePool;

/* A kernel handle of the test's own: pool creation and an optional language service. */
struct FakeHandle {
    QOVHandle h{};
    QOVLangService ls{};
    // Every call of the fake qovPoolCreate hands out this one pool, so its counters add up over
    // several tables made in the same fixture.
    FakePool created;              /* the pool handed out by qovPoolCreate */
    int32_t poolsCreated = 0;
    QOVCollator fold{};            /* case-folding object handed out by caseFoldCreate */
    int32_t foldRequests = 0, foldEncoding = 0, foldUpcases = 0, foldCompares = 0,
            foldDestroyed = 0, foldLastMode = -1;
    // Taken in the initialiser list, before the body replaces the global handle, so that the
    // destructor can put the earlier one back.
    QOVHandle* saved;

    // Builds a handle whose callbacks are lambdas without captures, as plain function pointers
    // require. They find the fixture again through the host fields, which hold its address, so the
    // object must stay where it was built while the handle is in use. Without withLanguage the
    // languageService pointer stays null.
    explicit FakeHandle(bool withLanguage) : saved(Exported_QOVHandle) {
        h.host = this;
        h.qovPoolCreate = [](QOVHandle* hh, const QOVPoolParams* p, const QOVChar*,
                             QOVJournal*) -> QOVPool* {
            FakeHandle* f = static_cast<FakeHandle*>(hh->host);
            // Refuses any request other than the serial pool that createTable asks for; a change
            // of the flags there makes table creation return null here.
            if (p == nullptr || p->flags != QOV_POOL_SERIAL) return nullptr;
            f->poolsCreated++;
            return &f->created.pool;
        };
        if (withLanguage) {
            ls.host = this;
            /* Latin-1 letters and the Greek small letters map to their capitals. */
            ls.toUpper = [](QOVLangService*, uint32_t c, int32_t) -> uint32_t {
                if (c >= 'a' && c <= 'z') return c - 32;
                // Adds the Latin-1 range: 0xE9 becomes 0xC9. 0xF7 is the division sign and no
                // letter, and the sharp s at 0xDF lies below the range, so both stay as they are.
                if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
                // The final sigma at 0x3C2 is left out because subtracting 32 gives 0x3A2, which
                // is not a letter.
                if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
                return c;
            };
            // Records the request and hands out the fixture's own folding object. It supplies no
            // transcoders, which is what makes qovrsk_hashcreateIgnoreCase give the object back.
            ls.caseFoldCreate = [](QOVLangService* l, int32_t enc, int32_t, QOVCollator** out,
                                   QOVHandle*) -> QovStatus {
                FakeHandle* f = static_cast<FakeHandle*>(l->host);
                f->foldRequests++;
                f->foldEncoding = enc;
                *out = &f->fold;
                return QOV_OK;
            };
            fold.host = this;
            // Counts its calls before folding, so a test can prove that a table did not go through
            // the object at all.
            fold.upcase = [](QOVCollator* c, QOVChar* text, int64_t len, int32_t) -> QovStatus {
                static_cast<FakeHandle*>(c->host)->foldUpcases++;
                char* s = reinterpret_cast<char*>(text);
                for (int64_t i = 0; i < len; ++i)
                    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
                return QOV_OK;
            };
            fold.compare = [](QOVCollator* c, const QOVChar* a, int64_t la, const QOVChar* b,
                              int64_t lb, int32_t mode) -> int32_t {
                FakeHandle* f = static_cast<FakeHandle*>(c->host);
                f->foldCompares++;
                f->foldLastMode = mode;
                if (la != lb) return 1;
                return strncasecmp(reinterpret_cast<const char*>(a),
                                   reinterpret_cast<const char*>(b), static_cast<size_t>(la));
            };
            fold.destroy = [](QOVCollator* c) -> QovStatus {
                static_cast<FakeHandle*>(c->host)->foldDestroyed++;
                return QOV_OK;
            };
            h.languageService = &ls;
        }
        // Published last, when the callbacks and the service are all in place.
        Exported_QOVHandle = &h;
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests do not see a handle
    // that points into a dead fixture.
    ~FakeHandle() { Exported_QOVHandle = saved; }
};

/* Values of the walk in insertion order. */
std::vector<intptr_t> walk(QovRskHash* t) {
    // The loop takes a null value for the end of the walk, so tests that use it must store values
    // other than 0.
    std::vector<intptr_t> out;
    QovRskIter* it = qovrsk_itercreate(t);
    for (void* v = qovrsk_iterfirst(it); v != nullptr; v = qovrsk_iternext(it))
        out.push_back(reinterpret_cast<intptr_t>(v));
    // The iterator came from the table's pool and qovrsk_hashdelete does not free iterators; left
    // alone it would still count as a live block at the end of the test.
    qovrsk_iterdelete(it);
    return out;
}

// Turns a small number into a value pointer. The table stores and returns values without following
// them, so the address need not exist.
void* val(intptr_t v) { return reinterpret_cast<void*>(v); }

// The two functions round in opposite directions: qovrsk_hashsize takes the largest listed size
// strictly below n, qovcmp_zhashsz the smallest one not below n. For 30 that is 29 and 37; at or
// below 23 both give 23, and from 1024021 upwards both give 1024021.
TEST(HashSizes, BucketAndTableSizesFollowTheListAndThresholds) {
    struct Case { int32_t n, bucket, table; };
    // The rows around 251, 1009 and 6521 cover the points where searchStart changes its starting
    // entry. For 251 the search starts on 251 itself, which is not below n, so qovrsk_hashsize
    // steps back to 223.
    const Case cases[] = {
        {-5, 23, 23},        {0, 23, 23},         {23, 23, 23},       {24, 29, 29},
        {29, 29, 29},        {30, 29, 37},        {250, 223, 251},    {251, 223, 251},
        {252, 251, 277},     {1008, 953, 1009},   {1009, 953, 1009},  {1010, 1009, 1109},
        {6520, 6007, 6521},  {6521, 6007, 6521},  {6522, 6521, 7001}, {1024020, 768013, 1024021},
        {1024021, 1024021, 1024021}, {INT32_MAX, 1024021, 1024021}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.bucket, qovrsk_hashsize(c.n)) << "n=" << c.n;
        EXPECT_EQ(c.table, qovcmp_zhashsz(c.n)) << "n=" << c.n;
    }
}

TEST(HashBuckets, NarrowAndWideKeysHashTheirBytesTimes1021) {
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    QovRskHash* u = qovrsk_hashcreate(&pool.pool, 23, 0);
    ASSERT_NE(nullptr, t);
    /* "AB": 1 * 1021 + 65 = 1086; 1086 * 1021 + 66 = 1108872; mod 29 = 28. */
    EXPECT_EQ(28, qovrsk_hashitemChar("AB", 0, t));
    // A length above 0 replaces the search for the NUL: only A and B are hashed, hence the same
    // bucket as before.
    EXPECT_EQ(28, qovrsk_hashitemChar("ABXYZ", 2, t));
    /* L"A" is hashed over its four bytes 65, 0, 0, 0: 1155864835446. */
    EXPECT_EQ(1155864835446ull % 29, static_cast<uint64_t>(qovrsk_hashitemQovchar(L"A", 0, t)));
    // Length 1 leaves the Z out, so the full hash equals that of the single A; only the modulus
    // changes with the 23 buckets.
    EXPECT_EQ(1155864835446ull % 23, static_cast<uint64_t>(qovrsk_hashitemQovchar(L"AZ", 1, u)));
    // Failure is -1 because 0 is a valid bucket index.
    EXPECT_EQ(-1, qovrsk_hashitemChar(nullptr, 0, t));
    EXPECT_EQ(-1, qovrsk_hashitemChar("A", 0, nullptr));
    /* The case-insensitive table hashes the upper-cased copy. */
    QovRskHash* ci = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    EXPECT_EQ(28, qovrsk_hashitemChar("ab", 0, ci));
    EXPECT_EQ(qovrsk_hashitemQovchar(L"A", 0, t), qovrsk_hashitemQovchar(L"a", 0, ci));
}

TEST(HashTable, InsertFindReplaceRemoveAndCount) {
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    ASSERT_NE(nullptr, t);
    // Starts as a non-null value so that the null expected after a new key proves that the
    // insertion wrote to it.
    void* prev = val(99);
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(1), "alpha", &prev));
    EXPECT_EQ(nullptr, prev);
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(2), "beta", nullptr));
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(3), "gamma", nullptr));
    EXPECT_EQ(3, qovrsk_hashcount(t));
    EXPECT_EQ(val(2), qovrsk_hashfind(t, "beta"));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "Beta"));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "bet"));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, nullptr));

    /* Replacing keeps the entry's place and references the newest key pointer. */
    std::string again = "alpha";
    // The string is a second copy at another address, so the match must come from its text. From
    // here on the entry refers to this copy, which must outlive the table's use of it.
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(10), again.c_str(), &prev));
    EXPECT_EQ(val(1), prev);
    EXPECT_EQ(3, qovrsk_hashcount(t));
    QovRskIter* it = qovrsk_itercreate(t);
    EXPECT_EQ(val(10), qovrsk_iterfirst(it));
    // Compares addresses and not text, since both copies read the same and only the pointer tells
    // which one the entry holds.
    EXPECT_EQ(static_cast<const void*>(again.c_str()), qovrsk_itercurkey(it));
    qovrsk_iterdelete(it);

    EXPECT_EQ(val(2), qovrsk_hashremove(t, "beta"));
    EXPECT_EQ(nullptr, qovrsk_hashremove(t, "beta"));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "beta"));
    EXPECT_EQ(2, qovrsk_hashcount(t));
    // The replaced alpha is still at the front with its new value 10, and removing beta joined its
    // two neighbours.
    EXPECT_EQ((std::vector<intptr_t>{10, 3}), walk(t));
    EXPECT_EQ(1, qovrsk_hashinsert2(nullptr, val(1), "x", nullptr));
    EXPECT_EQ(1, qovrsk_hashinsert2(t, val(1), nullptr, nullptr));
    EXPECT_EQ(0, qovrsk_hashcount(nullptr));
    qovrsk_hashdelete(t);
    // The pool belongs to the test, so the deletion has to free entries, bucket array and table
    // record one by one; any block forgotten shows up here.
    EXPECT_EQ(0u, pool.live());
    EXPECT_EQ(0, pool.badFrees);
}

TEST(HashTable, EveryChangeOfTheEntriesGivesANewSerialAndLookUpsKeepIt) {
    FakePool pool;
    QovRskHash* a = qovrsk_hashcreate(&pool.pool, 7, 0);
    QovRskHash* b = qovrsk_hashcreate(&pool.pool, 7, 0);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, qovrsk_hashserial(nullptr));
    EXPECT_NE(0u, qovrsk_hashserial(a));
    EXPECT_NE(qovrsk_hashserial(a), qovrsk_hashserial(b));
    // Index 1 keeps the serial of b, which the check near the end compares after all the changes
    // made to a.
    std::vector<uint64_t> seen{qovrsk_hashserial(a), qovrsk_hashserial(b)};
    /* A serial must never come back: each change is checked against all before it. */
    auto changed = [&](const char* what) {
        const uint64_t s = qovrsk_hashserial(a);
        for (uint64_t old : seen) EXPECT_NE(old, s) << what;
        seen.push_back(s);
    };
    auto kept = [&](const char* what) { EXPECT_EQ(seen.back(), qovrsk_hashserial(a)) << what; };
    // Puts the serial of a at the back, because kept compares with the last element, which was
    // that of b until now.
    seen.push_back(qovrsk_hashserial(a));
    ASSERT_EQ(0, qovrsk_hashinsert2(a, val(1), "alpha", nullptr));
    changed("new key");
    ASSERT_EQ(0, qovrsk_hashinsert2(a, val(2), "alpha", nullptr));
    changed("replaced value");
    // Storing an identical pair still renews the serial, since insertKey does not compare the old
    // value or key pointer with the new ones.
    ASSERT_EQ(0, qovrsk_hashinsert2(a, val(2), "alpha", nullptr));
    changed("same value again: the key pointer may differ");
    EXPECT_EQ(val(2), qovrsk_hashfind(a, "alpha"));
    EXPECT_EQ(nullptr, qovrsk_hashfind(a, "beta"));
    kept("look-ups");
    // removeKey renews only after it has unlinked an entry, so a miss leaves the serial alone.
    EXPECT_EQ(nullptr, qovrsk_hashremove(a, "beta"));
    kept("removing an absent key");
    // A null key fails in makeProbe, before any entry or the serial is touched.
    EXPECT_EQ(1, qovrsk_hashinsert2(a, val(3), nullptr, nullptr));
    kept("refused insertion");
    EXPECT_EQ(val(2), qovrsk_hashremove(a, "alpha"));
    changed("removal");
    const QOVChar wide[] = L"w";
    ASSERT_EQ(0, qovrsk_hashinsert_qov2(a, val(4), wide, nullptr));
    changed("wide key");
    // An entry does not record its key form; matches reads the stored key in the form of the probe
    // once hash and length agree. Here the lengths 1 and 2 keep the wide key and the descriptor
    // apart. The table refers to the descriptor itself, so vs must stay alive too.
    QovRskVs vs{0, 2, "vs"};
    ASSERT_EQ(0, qovrsk_hashinsert_vs2(a, val(5), &vs, nullptr));
    changed("descriptor key");
    EXPECT_EQ(val(5), qovrsk_hashremove_vs(a, &vs));
    changed("descriptor removal");
    EXPECT_EQ(seen[1], qovrsk_hashserial(b));
    qovrsk_hashdelete(a);
    QovRskHash* c = qovrsk_hashcreate(&pool.pool, 7, 0);
    ASSERT_NE(nullptr, c);
    // The new table may well get the address of the deleted one. The process-wide counter still
    // gives it a fresh serial, so address and serial together cannot be mistaken for the old
    // table.
    for (uint64_t old : seen) EXPECT_NE(old, qovrsk_hashserial(c));
    qovrsk_hashdelete(c);
    qovrsk_hashdelete(b);
    EXPECT_EQ(0u, pool.live());
}

TEST(HashTable, ManyEntriesInSmallAndSizedTablesAreAllFoundInOrder) {
    // One bucket puts all 5000 entries on a single chain, 29 gives long chains, and
    // qovrsk_hashsize(5000) yields 4507 buckets with short ones. The results must not depend on
    // the bucket count.
    for (int32_t buckets : {1, 29, qovrsk_hashsize(5000)}) {
        FakePool pool;
        QovRskHash* t = qovrsk_hashcreate(&pool.pool, buckets, 0);
        ASSERT_NE(nullptr, t);
        std::vector<std::string> keys;
        // All keys are built before the first insertion. The table keeps the c_str pointers, and a
        // vector that grew later could move its strings and leave those pointers dangling.
        for (int i = 0; i < 5000; ++i) keys.push_back("key" + std::to_string(i * 7919));
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(0, qovrsk_hashinsert2(t, val(i + 1), keys[i].c_str(), nullptr));
        EXPECT_EQ(5000, qovrsk_hashcount(t));
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(val(i + 1), qovrsk_hashfind(t, keys[i].c_str())) << keys[i];
        std::vector<intptr_t> order = walk(t);
        ASSERT_EQ(5000u, order.size());
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(i + 1, order[i]);
        qovrsk_hashdelete(t);
        EXPECT_EQ(0u, pool.live()) << "buckets " << buckets;
    }
}

TEST(HashTable, RemovingFirstLastMiddleAndOnlyKeepsTheOrder) {
    struct Case { std::vector<int> removed; std::vector<intptr_t> left; };
    const Case cases[] = {
        {{1}, {2, 3, 4, 5}},   {{5}, {1, 2, 3, 4}},  {{3}, {1, 2, 4, 5}},
        {{1, 5}, {2, 3, 4}},   {{2, 4}, {1, 3, 5}},  {{1, 2, 3, 4, 5}, {}},
    };
    // Index 0 is a filler so that keys[i] belongs to value i.
    const char* keys[] = {"", "k1", "k2", "k3", "k4", "k5"};
    for (const Case& c : cases) {
        FakePool pool;
        QovRskHash* t = qovrsk_hashcreate(&pool.pool, 1, 0);   /* one chain: every link matters */
        // New entries go to the head of the chain, so the chain runs k5 to k1 while the list runs
        // k1 to k5. Removing 5 therefore changes the bucket head and the list's tail, and removing
        // 1 the chain's end and the list's front.
        for (int i = 1; i <= 5; ++i) qovrsk_hashinsert2(t, val(i), keys[i], nullptr);
        for (int r : c.removed) EXPECT_EQ(val(r), qovrsk_hashremove(t, keys[r]));
        EXPECT_EQ(c.left, walk(t));
        EXPECT_EQ(static_cast<int64_t>(c.left.size()), qovrsk_hashcount(t));
        for (intptr_t v : c.left) EXPECT_EQ(val(v), qovrsk_hashfind(t, keys[v]));
        /* New entries go to the end of the walk. */
        qovrsk_hashinsert2(t, val(9), "k9", nullptr);
        // In the case where all five are removed this also shows that first and last were both
        // reset: the new entry must become the front as well as the end.
        std::vector<intptr_t> more = c.left;
        more.push_back(9);
        EXPECT_EQ(more, walk(t));
        qovrsk_hashdelete(t);
        EXPECT_EQ(0u, pool.live());
    }
}

TEST(HashIterator, EndIsStickyAndAFreshIteratorHasNoKey) {
    FakePool pool, other;
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    // Taking the iterator from a second pool separates its lifetime from that of the table's
    // blocks.
    QovRskIter* it = qovrsk_itercreate2(t, &other.pool);
    ASSERT_NE(nullptr, it);
    EXPECT_EQ(1u, other.live());
    EXPECT_EQ(nullptr, qovrsk_itercurkey(it));
    EXPECT_EQ(nullptr, qovrsk_iterfirst(it));
    qovrsk_hashinsert2(t, val(1), "one", nullptr);
    // The iterator was made while the table was empty. qovrsk_iterfirst reads the table's first
    // entry afresh at each call, so it sees the later insertion.
    EXPECT_EQ(val(1), qovrsk_iterfirst(it));
    EXPECT_STREQ("one", static_cast<const char*>(qovrsk_itercurkey(it)));
    // The first call steps past the only entry; the others find no current entry and return null
    // without starting again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, qovrsk_iternext(it));
    EXPECT_EQ(nullptr, qovrsk_itercurkey(it));
    qovrsk_hashdelete(t);
    // Deleting the iterator after its table works because qovrsk_iterdelete uses only the
    // iterator's own pool pointer and does not read the table.
    qovrsk_iterdelete(it);
    EXPECT_EQ(0u, other.live());
    EXPECT_EQ(nullptr, qovrsk_itercurkey(nullptr));
    qovrsk_iterdelete(nullptr);
}

TEST(HashCase, NarrowKeysDifferingInCaseAreOneKeyWithTheLatestPointer) {
    FakePool pool;
    // Encoding 0 asks for no folding object, so narrow keys follow the plain ASCII rule.
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    const char* spellings[] = {"Name", "NAME", "name"};
    void* prev = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, qovrsk_hashinsert2(t, val(i + 1), spellings[i], &prev));
    // The third insertion replaced the value of the second, so prev holds 2 and not the value
    // first stored.
    EXPECT_EQ(val(2), prev);
    EXPECT_EQ(1, qovrsk_hashcount(t));
    EXPECT_EQ(val(3), qovrsk_hashfind(t, "nAmE"));
    QovRskIter* it = qovrsk_itercreate(t);
    qovrsk_iterfirst(it);
    EXPECT_EQ(static_cast<const void*>(spellings[2]), qovrsk_itercurkey(it));
    // The trailing blank makes the length 5 instead of 4, and keys of different length are never
    // equal.
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "Name "));
    /* Bytes above 127 follow the ASCII rule: they are never folded. */
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(7), "\xe9t\xe9", nullptr));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "\xc9T\xc9"));
    EXPECT_EQ(val(7), qovrsk_hashfind(t, "\xe9T\xe9"));
    EXPECT_EQ(val(3), qovrsk_hashremove(t, "NAME"));
    EXPECT_EQ(1, qovrsk_hashcount(t));
}

TEST(HashCase, WideKeysIgnoreCaseInAndOutsideAsciiButNotTrailingBlanks) {
    FakeHandle fake(true);
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    // The sharp s has no capital in the fake service, so the look-up below keeps it small while
    // all other letters change.
    EXPECT_EQ(0, qovrsk_hashinsert_qov2(t, val(1), L"Stra\u00dfe caf\u00e9", nullptr));
    EXPECT_EQ(0, qovrsk_hashinsert_qov2(t, val(2), L"\u03b1\u03b2\u03b3", nullptr));
    EXPECT_EQ(val(1), qovrsk_hashfind_qov(t, L"STRA\u00dfE CAF\u00c9"));
    EXPECT_EQ(val(2), qovrsk_hashfind_qov(t, L"\u0391\u0392\u0393"));
    EXPECT_EQ(val(2), qovrsk_hashfind_qov(t, L"\u03b1\u0392\u03b3"));
    // Lengths are compared before the text, so a trailing blank counts even if a text comparison
    // would pass over it.
    EXPECT_EQ(nullptr, qovrsk_hashfind_qov(t, L"\u0391\u0392\u0393 "));
    EXPECT_EQ(0, qovrsk_hashinsert_qov2(t, val(3), L"\u0391\u0392\u0393 ", nullptr));
    EXPECT_EQ(3, qovrsk_hashcount(t));
    EXPECT_EQ(val(2), qovrsk_hashremove_qov(t, L"\u0391\u0392\u0393"));
    EXPECT_EQ(val(3), qovrsk_hashfind_qov(t, L"\u03b1\u03b2\u03b3 "));

    /* The case-sensitive table tells them apart. */
    QovRskHash* cs = qovrsk_hashcreate(&pool.pool, 29, 0);
    qovrsk_hashinsert_qov2(cs, val(1), L"caf\u00e9", nullptr);
    EXPECT_EQ(nullptr, qovrsk_hashfind_qov(cs, L"CAF\u00c9"));
    EXPECT_EQ(val(1), qovrsk_hashfind_qov(cs, L"caf\u00e9"));
}

TEST(HashKeys, FixedLengthTablesCompareExactlyKeyLengthUnits) {
    FakePool pool;
    // With a fixed length of 4 no NUL is searched for: the zero byte is part of the key, and the
    // arrays need no terminator.
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 4);
    const char a[] = {'A', ' ', '\0', 'x'};
    const char b[] = {'A', ' ', '\0', 'y'};
    const char a2[] = {'A', ' ', '\0', 'x', 'Z', 'Z'};
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(1), a, nullptr));
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(2), b, nullptr));
    EXPECT_EQ(2, qovrsk_hashcount(t));
    EXPECT_EQ(val(1), qovrsk_hashfind(t, a2));   /* bytes beyond the key length do not count */
    const char c[] = {'A', ' ', '\0', 'z'};
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, c));   /* the last byte of the key length counts */
    // For wide keys the fixed length counts characters, not bytes: 2 covers the a and b of the
    // three-character look-up below.
    QovRskHash* w = qovrsk_hashcreate(&pool.pool, 29, 2);
    qovrsk_hashinsert_qov2(w, val(5), L"ab", nullptr);
    EXPECT_EQ(val(5), qovrsk_hashfind_qov(w, L"abc"));
    EXPECT_EQ(nullptr, qovrsk_hashfind_qov(w, L"aB"));
}

TEST(HashKeys, DescriptorKeysCompareLengthThenBytesAndIgnoreTheFirstWord) {
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    const char text[] = "abcdef";
    // This descriptor and the next share one address and differ only in length, so the length
    // alone must keep them apart.
    QovRskVs abc{1, 3, text};
    QovRskVs abcd{1, 4, text};
    QovRskVs empty{0, 0, text};
    std::string copy = "abc";
    QovRskVs probe{77, 3, copy.c_str()};
    // An empty key hashes to the starting value 1 and compares equal without reading a byte, so
    // the address it carries has no influence.
    QovRskVs emptyElsewhere{0, 0, "zzz"};
    EXPECT_EQ(0, qovrsk_hashinsert_vs2(t, val(1), &abc, nullptr));
    EXPECT_EQ(0, qovrsk_hashinsert_vs2(t, val(2), &abcd, nullptr));
    EXPECT_EQ(0, qovrsk_hashinsert_vs2(t, val(3), &empty, nullptr));
    EXPECT_EQ(3, qovrsk_hashcount(t));
    EXPECT_EQ(val(1), qovrsk_hashfind_vs(t, &probe));
    EXPECT_EQ(val(3), qovrsk_hashfind_vs(t, &emptyElsewhere));
    // makeProbe rejects a negative length before any hashing; a look-up then reports the key as
    // absent and an insertion returns 1.
    QovRskVs bad{0, -1, text};
    EXPECT_EQ(nullptr, qovrsk_hashfind_vs(t, &bad));
    EXPECT_EQ(1, qovrsk_hashinsert_vs2(t, val(9), &bad, nullptr));
    EXPECT_EQ(val(2), qovrsk_hashremove_vs(t, &abcd));
    EXPECT_EQ(val(1), qovrsk_hashfind_vs(t, &abc));
    /* A case-insensitive descriptor table. */
    QovRskHash* ci = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    QovRskVs upper{0, 3, "ABC"};
    qovrsk_hashinsert_vs2(ci, val(4), &abc, nullptr);
    EXPECT_EQ(val(4), qovrsk_hashfind_vs(ci, &upper));
}

TEST(HashCase, LongKeysUseTheScratchBufferAndItsFailureIsNoMemory) {
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    // 3000 bytes exceed the 1024 units that are folded on the stack, so the copy goes to the
    // table's scratch buffer.
    std::string lower(3000, 'q'), upper(3000, 'Q');
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(1), lower.c_str(), nullptr));
    ASSERT_NE(nullptr, t->scratch);
    EXPECT_EQ(3000, t->scratchCap);
    EXPECT_EQ(val(1), qovrsk_hashfind(t, upper.c_str()));
    /* A longer key replaces the scratch buffer; when that fails the key counts as absent. */
    std::string longer(5000, 'r');
    // The next allocation fails. For this key that is the larger scratch block, requested while
    // hashing and therefore before an entry is looked for or made.
    pool.failAt = 1;
    void* prev = val(5);
    EXPECT_EQ(1, qovrsk_hashinsert2(t, val(2), longer.c_str(), &prev));
    // insertKey clears the caller's variable first of all, so it is null after a failure too.
    EXPECT_EQ(nullptr, prev);
    EXPECT_EQ(1, qovrsk_hashcount(t));
    pool.failAt = 1;
    // A look-up cannot report lack of memory: null here means that the key could not be hashed,
    // not that it was searched for.
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, longer.c_str()));
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(2), longer.c_str(), nullptr));
    EXPECT_EQ(5000, t->scratchCap);
    // The shorter key reuses the front part of the larger buffer; the buffer does not shrink.
    EXPECT_EQ(val(1), qovrsk_hashfind(t, upper.c_str()));
    std::wstring wl(2000, L'k'), wu(2000, L'K');
    EXPECT_EQ(0, qovrsk_hashinsert_qov2(t, val(3), wl.c_str(), nullptr));
    // Capacity is kept in bytes for both key widths. With four-byte characters the wide key needs
    // 8000, more than the 5000 present, so the buffer is replaced once more.
    EXPECT_EQ(static_cast<int32_t>(2000 * sizeof(QOVChar)), t->scratchCap);
    EXPECT_EQ(val(3), qovrsk_hashfind_qov(t, wu.c_str()));
    qovrsk_hashdelete(t);
    EXPECT_EQ(0u, pool.live());
    EXPECT_EQ(0, pool.badFrees);
}

TEST(HashTable, ExhaustedPoolLeavesTheTableUnchanged) {
    FakePool pool;
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    qovrsk_hashinsert2(t, val(1), "a", nullptr);
    pool.failAt = 1;
    void* prev = val(5);
    // The entry is allocated before any link is changed, so the failure leaves chain, list and
    // count as they were.
    EXPECT_EQ(1, qovrsk_hashinsert2(t, val(2), "b", &prev));
    EXPECT_EQ(nullptr, prev);
    EXPECT_EQ(1, qovrsk_hashcount(t));
    EXPECT_EQ(nullptr, qovrsk_hashfind(t, "b"));
    EXPECT_EQ((std::vector<intptr_t>{1}), walk(t));
    /* Replacing needs no memory. */
    pool.failAt = 1;
    // A replacement only overwrites value and key in the entry found, so it succeeds although the
    // next allocation would fail.
    EXPECT_EQ(0, qovrsk_hashinsert2(t, val(3), "a", &prev));
    EXPECT_EQ(val(1), prev);
    pool.failAt = 1;
    EXPECT_EQ(nullptr, qovrsk_itercreate(t));
}

TEST(HashCreate, FailuresReturnNullAndLeaveNothingBehind) {
    // Allocation 1 is the table record and allocation 2 the bucket array. When the second fails,
    // the record must go back to the caller's pool.
    for (int failing = 1; failing <= 2; ++failing) {
        FakePool pool;
        pool.failAt = failing;
        EXPECT_EQ(nullptr, qovrsk_hashcreate(&pool.pool, 29, 0)) << failing;
        EXPECT_EQ(0u, pool.live());
    }
    FakePool pool;
    // Counts below 1 are refused before anything is allocated; the bucket index is a remainder by
    // this count, so it must not be 0.
    EXPECT_EQ(nullptr, qovrsk_hashcreate(&pool.pool, 0, 0));
    EXPECT_EQ(nullptr, qovrsk_hashcreate(&pool.pool, -3, 0));
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    ASSERT_NE(nullptr, t);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(nullptr, t->buckets[i]);
    EXPECT_EQ(0, t->count);
    qovrsk_hashdelete(nullptr);
}

TEST(HashCreate, OwnPoolIsDestroyedWithTheTableAndACallersPoolIsKept) {
    {
        FakeHandle fake(false);
        QovRskHash* t = qovrsk_hashcreate(nullptr, 29, 0);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(1, fake.poolsCreated);
        EXPECT_EQ(1, t->ownsPool);
        qovrsk_hashinsert2(t, val(1), "a", nullptr);
        qovrsk_hashdelete(t);
        // With a pool of its own the table destroys that pool as a whole and does not free its
        // blocks singly.
        EXPECT_EQ(1, fake.created.destroyed);
        EXPECT_EQ(0u, fake.created.live());
        /* Destroying the own pool when the bucket array fails. */
        fake.created.failAt = 2;
        EXPECT_EQ(nullptr, qovrsk_hashcreate(nullptr, 29, 0));
        // Both creations drew on the same fake pool, so its counter now stands at 2: one from the
        // deletion and one from the failed creation.
        EXPECT_EQ(2, fake.created.destroyed);
    }
    {
        QOVHandle* saved = Exported_QOVHandle;
        Exported_QOVHandle = nullptr;
        EXPECT_EQ(nullptr, qovrsk_hashcreate(nullptr, 29, 0));
        Exported_QOVHandle = saved;
    }
    FakePool pool;
    // A block the table knows nothing about; it must survive the deletion, which may not destroy a
    // pool it was given.
    void* other = pool.pool.alloc(&pool.pool, 64, 0);
    QovRskHash* t = qovrsk_hashcreate(&pool.pool, 29, 0);
    qovrsk_hashinsert2(t, val(1), "a", nullptr);
    qovrsk_hashinsert2(t, val(2), "b", nullptr);
    qovrsk_hashdelete(t);
    EXPECT_EQ(0, pool.destroyed);
    EXPECT_EQ(1u, pool.live());
    EXPECT_EQ(1u, pool.blocks.count(other));
}

TEST(HashCase, CaseFoldingObjectWithoutTranscodersIsDroppedForTheAsciiRule) {
    /* The fake service hands out a folding object but no transcoders. */
    FakeHandle fake(true);
    FakePool pool;
    QovRskHash* none = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, 0);
    EXPECT_EQ(0, fake.foldRequests);
    EXPECT_EQ(nullptr, none->fold.fold);
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(&pool.pool, 29, 0, QOV_ENC_UTF8);
    EXPECT_EQ(1, fake.foldRequests);
    EXPECT_EQ(QOV_ENC_UTF8, fake.foldEncoding);
    // The object was destroyed during creation, when its transcoders could not be opened. The
    // count is still 1 after both deletions, because the table no longer refers to it.
    EXPECT_EQ(1, fake.foldDestroyed);
    EXPECT_EQ(nullptr, t->fold.fold);
    qovrsk_hashinsert2(t, val(1), "Alpha", nullptr);
    EXPECT_EQ(val(1), qovrsk_hashfind(t, "aLPHA"));
    EXPECT_EQ(0, fake.foldUpcases);
    EXPECT_EQ(0, fake.foldCompares);
    qovrsk_hashdelete(t);
    qovrsk_hashdelete(none);
    EXPECT_EQ(1, fake.foldDestroyed);
}

/* The kernel of the test as Exported_QOVHandle for the test's lifetime. */
struct RealKernel {
    qovt::Kernel k;
    QOVHandle* saved = Exported_QOVHandle;
    RealKernel() { Exported_QOVHandle = k.h; }
    // The body runs before the member k is destroyed, so the global handle stops pointing at this
    // kernel while it still exists.
    ~RealKernel() { Exported_QOVHandle = saved; }
};

TEST(HashCase, NarrowKeysOfAnEncodingFoldThroughTheKernelLanguageService) {
    RealKernel rk;
    ASSERT_NE(nullptr, rk.k.h);
    ASSERT_NE(nullptr, rk.k.h->languageService);
    QovRskHash* t = qovrsk_hashcreateIgnoreCase(nullptr, 29, 0, QOV_ENC_UTF8);
    ASSERT_NE(nullptr, t);
    // Without this check the ASCII keys below would pass even if the table had fallen back to the
    // ASCII rule.
    ASSERT_NE(nullptr, t->fold.fold);
    /* Keys at one address, look-ups at others: only the folding can make them meet. */
    std::string resume = "r\xC3\xA9sum\xC3\xA9";          /* "résumé" */
    std::string alpha = "alpha";
    // Pure ASCII text takes the short way past the folding object, but at 3000 bytes it still
    // needs the scratch buffer.
    std::string longKey(3000, 'q');
    // The byte 0xFF rules out the ASCII shortcut and cannot be converted, so hashing and
    // comparison both fall back to the ASCII rule and AB with the same byte still meets this key.
    std::string bad = "ab\xFF";                           /* not UTF-8: the ASCII rule */
    ASSERT_EQ(0, qovrsk_hashinsert2(t, val(1), resume.c_str(), nullptr));
    ASSERT_EQ(0, qovrsk_hashinsert2(t, val(2), alpha.c_str(), nullptr));
    ASSERT_EQ(0, qovrsk_hashinsert2(t, val(3), longKey.c_str(), nullptr));
    ASSERT_EQ(0, qovrsk_hashinsert2(t, val(4), bad.c_str(), nullptr));
    struct Case { std::string probe; void* expected; } cases[] = {
        {"R\xC3\x89SUM\xC3\x89", val(1)},   /* "RÉSUMÉ" */
        {"r\xC3\xA9SUM\xC3\xA9", val(1)},
        {"ALPHA", val(2)},
        {"aLpHa", val(2)},
        {std::string(3000, 'Q'), val(3)},
        {"AB\xFF", val(4)},
        {"RESUME", nullptr},
        {"ALPH", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, qovrsk_hashfind(t, c.probe.c_str())) << c.probe;
    // Equal keys must share a bucket, otherwise the comparison would never be reached; both
    // spellings are folded to the same bytes before hashing.
    EXPECT_EQ(qovrsk_hashitemChar("R\xC3\x89SUM\xC3\x89", 0, t), qovrsk_hashitemChar(resume.c_str(), 0, t));
    // Must come while rk is alive, since the folding object and the table's pool both came from
    // its kernel.
    qovrsk_hashdelete(t);
}

TEST(ByteGroupHash, BigEndianGroupsAreCombinedByExclusiveOr) {
    // The last eight bytes are zero, so the second group leaves the XOR unchanged and both lengths
    // give the same result.
    const unsigned char eight[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    struct Case { const void* bytes; int32_t size, len; uint64_t expected; };
    const Case cases[] = {
        {"ABCDEFGH", 1000003, 8, 0x4142434445464748ull % 1000003},
        {eight, 1000003, 16, 0x4142434445464748ull % 1000003},   /* second group is 0 */
        {"ABCDEFGHIJ", 1000003, 10, (0x4142434445464748ull ^ 0x494Aull) % 1000003},
        {"AB", 7, 2, 0x4142u % 7},
        {"AB", 7, 0, 0},
        {"AB", 7, -1, 0},
        {"AB", 0, 2, 0},
        {nullptr, 7, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, qovcmp_zhash(c.bytes, c.size, c.len)) << c.size << " " << c.len;
    EXPECT_EQ(3u, qovcmp_zhashp(10, 7));
    // Size 0 gives 0 instead of a division by zero.
    EXPECT_EQ(0u, qovcmp_zhashp(10, 0));
}

}  // namespace
