/*
** Tests of the environment store: the kind list, store handles and
** version texts, opening and creating environments in single and
** concatenated libraries, kind tables, filters, and loading filters of a
** permanent and a working environment into the risk session.
*/
#include "rskeds.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qovimage.h"
#include "riskkit.h"
#include "risktest.h"
#include "zlibpath.h"

namespace {

// Checks the static kind list as a whole, because the generic table code trusts its offsets, key
// flags and child links. A new kind has to satisfy all of these rules.
TEST(Kinds, EveryKindDescribesItsTableAndChildren) {
    for (int32_t i = 0; i < RSKEDS_COUNT; ++i) {
        const RskKindInfo* k = rskedsGetDSInfo(i);
        ASSERT_NE(k, nullptr) << i;
        EXPECT_EQ(std::string(k->tableName, 4), "JQX_") << i;
        ASSERT_GT(k->columnCount, 0) << i;
        /* Columns do not overlap (the late optional columns of a list may fill gaps). */
        std::vector<std::pair<int32_t, int32_t>> spans;
        int32_t keys = 0;
        for (int64_t c = 0; c < k->columnCount; ++c) {
            const RskColumn& col = k->columns[c];
            // Numeric columns are copied in and out of the row as doubles, hence exactly 8 bytes.
            if (col.type == CMPDSX_NUMERIC) {
                EXPECT_EQ(col.length, 8) << col.name;
            }
            spans.emplace_back(col.offset, col.offset + col.length);
            keys += col.key;
        }
        std::sort(spans.begin(), spans.end());
        // After sorting by offset it is enough to compare neighbours: a column must begin at or
        // after the end of the one before it.
        for (size_t c = 1; c < spans.size(); ++c) EXPECT_GE(spans[c].first, spans[c - 1].second) << i;
        // With sorted spans that do not overlap, the last one also has the highest end, so it can
        // stand for the length the row needs.
        int32_t end = spans.back().second;
        EXPECT_GT(keys, 0) << i;
        if (k->timeColumn >= 0) {
            EXPECT_STREQ(k->columns[k->timeColumn].name, "PROCESSED_DTTM") << i;
        }
        if (k->statusColumn >= 0) {
            EXPECT_STREQ(k->columns[k->statusColumn].name, "UPDATE_DELETE_STATUS_CD") << i;
        }
        // Child rows are found through their parent's name, so that name has to be the first
        // column and be flagged as the parent key.
        if (k->child) {
            EXPECT_STREQ(k->columns[0].name, "PARENT_NM") << i;
            EXPECT_EQ(k->columns[0].parentKey, 1) << i;
        }
        if (k->headerColumns > k->columnCount) ADD_FAILURE() << i << " header columns";
        EXPECT_GE(k->rowLength, end) << i;   /* the row covers the last column */
        std::set<int32_t> seen;
        // A list ends at -1 or, when it is full, at RSK_MAX_CHILDREN, so both conditions are
        // needed.
        for (int32_t c = 0; c < RSK_MAX_CHILDREN && k->children[c] != -1; ++c) {
            const RskKindInfo* child = rskedsGetDSInfo(k->children[c]);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->child, 1) << i << " -> " << k->children[c];
            EXPECT_EQ(child->nameColumn, 1);
            EXPECT_NE(child->copyParentKeys, nullptr);
            // The insert reports false for a number already in the set, which would mean a child
            // listed twice under one parent.
            EXPECT_TRUE(seen.insert(k->children[c]).second);
        }
        if (k->child) {
            EXPECT_EQ(k->objectType, -1) << i;
        }
    }
    /* Child lists as written, in record order. */
    auto children = [](int32_t i) {
        std::vector<int32_t> v;
        for (int32_t c = 0; c < RSK_MAX_CHILDREN && rskedsGetDSInfo(i)->children[c] != -1; ++c)
            v.push_back(rskedsGetDSInfo(i)->children[c]);
        return v;
    };
    // The vectors compare in sequence, so the order 8, 10, 9 is part of the expectation and must
    // not be sorted.
    EXPECT_EQ(children(7), (std::vector<int32_t>{8, 10, 9}));
    EXPECT_EQ(children(27), (std::vector<int32_t>{28, 116}));
    EXPECT_EQ(children(33).size(), 27u);
    EXPECT_EQ(children(33).back(), 105);
    EXPECT_EQ(children(66).size(), 23u);
    EXPECT_EQ(children(99), (std::vector<int32_t>{100, 101, 102, 103}));
    int32_t children_total = 0;
    for (int32_t i = 0; i < RSKEDS_COUNT; ++i) children_total += rskedsGetDSInfo(i)->child;
    EXPECT_EQ(children_total, 89);
    // Object types and list positions are separate numberings: type 12 is found at position 11,
    // while type 11 has no kind at all. Types without a kind, zero and negative ones included,
    // give -1.
    struct Case { int32_t type, index; } cases[] = {{12, 11}, {46, 111}, {10, 2}, {8, 21}, {0, -1}, {11, -1},
                                                  {42, -1}, {47, -1}, {-3, -1}};
    for (const Case& c : cases) EXPECT_EQ(rskedsDsNumFromObjtype(c.type), c.index) << c.type;
    EXPECT_EQ(rskedsGetDSInfo(121), nullptr);
    EXPECT_EQ(rskedsGetDSInfo(-1), nullptr);
    EXPECT_EQ(rskedsGetObjtype(0), -1);
    EXPECT_EQ(rskedsGetObjtype(2), 10);
    // These flags belong to version indexes 4 and 5. They agree with the project test at the end,
    // where index 4 binds 8 header columns and index 5 binds 7.
    EXPECT_EQ(rskedsGetDSInfo(66)->extraHeader[4], 1);
    EXPECT_EQ(rskedsGetDSInfo(66)->extraHeader[5], 0);
}

TEST(Kinds, VersionTextsGiveTheirIndex) {
    // The texts are blank-padded to 8 characters, as the row stores them. A version that is not in
    // the list, such as 7.0, gets the same index 5 as 6.2.
    struct Case { const char* text; int32_t index; } cases[] = {
        {"6.2     ", 5}, {"6.1     ", 4}, {"5.5     ", 3}, {"5.4     ", 2}, {"5.3 M1  ", 1}, {"JQX 5.3 ", 0},
        {"7.0     ", 5}};
    for (const Case& c : cases) EXPECT_EQ(EnvironmentVersion(c.text), c.index) << c.text;
    // A null handle gives zero or null, and closing it does nothing, so callers may clean up after
    // a failed open without a test.
    EXPECT_EQ(rskedsVersion(nullptr), 0.0);
    EXPECT_EQ(rskedsEnvName(nullptr), nullptr);
    EXPECT_EQ(rskedsEnvNameLength(nullptr), 0);
    rskedsClose(nullptr);
    EXPECT_EQ(std::string(rskedsGetVersionString()), "6.2     ");
}

// Gives each test a risk session and an empty library directory assigned as ENVLIB. The helpers
// read rows as raw bytes at fixed offsets, so they do not depend on the load code under test.
class Store : public RiskSessionTest {
protected:
    std::string lib;
    void SetUp() override {
        RiskSessionTest::SetUp();
        ASSERT_NE(rs, nullptr);
        lib = work() + "/envlib";
        ::mkdir(lib.c_str(), 0700);
        assign("ENVLIB", lib);
    }
    void assign(const char* libref, const std::string& path, int32_t concat = 0) {
        char lr[9];
        // Librefs are blank-padded to 8 characters; the ninth byte holds the terminator. With
        // concat set, path is a quoted list of directories in parentheses.
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        ASSERT_EQ(xhlasn2(lr, nullptr, path.c_str(), static_cast<int32_t>(path.size()), concat, nullptr), XO_OK);
    }
    static bool exists(const std::string& p) {
        struct stat sb;
        // lstat does not follow links, so a link with a missing target still counts as existing.
        return ::lstat(p.c_str(), &sb) == 0;
    }
    /* The environment row of an open handle. */
    std::vector<uint8_t> envRow(EDS* e) {
        KindTable* t = rskedsOpenDS(e, 0, KT_READONLY);
        std::vector<uint8_t> row;
        // The bytes are copied because the row buffer belongs to the table, which is closed before
        // the return. The result stays empty when there is no table or no row.
        if (t != nullptr && rskedsReadDS(t) == 0) row.assign(t->row, t->row + 144);
        rskedsCloseDS(t);
        return row;
    }
    static double num(const std::vector<uint8_t>& row, int32_t off) {
        double v;
        std::memcpy(&v, row.data() + off, 8);
        return v;
    }
    static std::string text(const std::vector<uint8_t>& row, int32_t off, int32_t len) {
        // Character columns are padded with blanks, so "6.2     " comes back as "6.2".
        std::string s(reinterpret_cast<const char*>(row.data() + off), static_cast<size_t>(len));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

TEST_F(Store, NewEnvironmentGetsItsRowAndTheProcessedTimeIsUpdatedInPlace) {
    // Sets the user id first, so that the two user columns of the new row have a known value.
    ASSERT_EQ(xyrcset(nullptr, "SYSUSERID", 9, "quant1", 6, 0), 0u);
    EnvironmentRecord rec{};
    std::string label(50, 'L');
    rskEnvRecordInit(&rec, "ENVLIB", "Credit1", 7, label.c_str(), 50);
    // rskedsExists returns 0 for an environment that is found, the reverse of what a truth value
    // would suggest.
    EXPECT_NE(rskedsExists(rs, "ENVLIB  ", nullptr, &rec, nullptr, 0, nullptr, 0), 0);
    EDS* e = rskedsOpen(rs, "ENVLIB  ", &rec, nullptr, 0, 1);
    ASSERT_NE(e, nullptr);
    // The directory takes the name in lower case and the handle reports it in upper case, so
    // Credit1 becomes credit1 on disk and CREDIT1 in the handle.
    EXPECT_TRUE(exists(lib + "/credit1/jqx_environment.yxu7bdat"));
    EXPECT_EQ(std::string(rskedsEnvName(e), 7), "CREDIT1");
    std::vector<uint8_t> row = envRow(e);
    ASSERT_EQ(row.size(), 144u);
    // Offset 120 holds the change counter, 128 the version text, 40 the processed time and 80 the
    // created time.
    EXPECT_EQ(num(row, 120), 1.0);
    EXPECT_EQ(text(row, 128, 8), "6.2");
    EXPECT_EQ(num(row, 80), num(row, 40));
    EXPECT_EQ(text(row, 88, 32), "quant1");
    EXPECT_EQ(text(row, 48, 32), "quant1");
    EXPECT_EQ(text(row, 0, 40), std::string(40, 'L'));   /* cut to 40 */
    EXPECT_EQ(row[136], 'U');
    // The update is given just the session and the record, so the record has to carry the open
    // handle.
    rec.store = e;
    double before = num(row, 40);
    ASSERT_EQ(rskedsUpdateProcessedTime(rs, &rec), 0);
    row = envRow(e);
    EXPECT_GE(num(row, 40), before);
    EXPECT_EQ(num(row, 80), num(row, 40));   /* counter still 1: created follows */
    // Counting the rows shows that the stamp changed the existing row; an appended one would give
    // 2.
    KindTable* t = rskedsOpenDS(e, 0, KT_READONLY);
    int32_t rows = 0;
    while (rskedsReadDS(t) == 0) ++rows;
    rskedsCloseDS(t);
    EXPECT_EQ(rows, 1);
    // 14 is the answer while the counter in the handle equals the one on disk. Further down the
    // handle is set to 3 against a stored 1, and the answer becomes 13.
    EXPECT_EQ(rskedsIsEnvChangedOnDisk(rs, &rec), 14);
    /* a stamp whose table cannot be written fails and keeps the row as it was */
    const std::vector<uint8_t> stamped = envRow(e);
    // The failure switch must be off again before the row is read back and the later opens take
    // place.
    qovh_tables_fail_commit(1);
    EXPECT_NE(rskedsUpdateProcessedTime(rs, &rec), 0);
    qovh_tables_fail_commit(0);
    EXPECT_EQ(envRow(e), stamped);
    e->changeCounter = 3;
    EXPECT_EQ(rskedsIsEnvChangedOnDisk(rs, &rec), 13);
    /* The same name in another case finds the same directory. */
    EDS* again = rskedsOpen(rs, "ENVLIB  ", nullptr, "CREDIT1", 7, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again->libref, e->libref, 8), 0);
    // The number is the change counter from the row, which is 1 here, and not the version text
    // 6.2.
    EXPECT_EQ(rskedsVersion(again), 1.0);
    EXPECT_EQ(rskedsExists(rs, "ENVLIB  ", nullptr, nullptr, "credit1", 7, nullptr, 0), 0);
    rskedsClose(again);
    rskedsClose(e);
}

TEST_F(Store, NamesThatAreNotPlainAreRefusedBeforeAnyPath) {
    // The names cover a path upwards, a separator, an empty name, a blank, a dot and one of 33
    // characters, one more than the 32 of a name column.
    for (const char* bad : {"../x", "a/b", "", "has space", "abcdefghijabcdefghijabcdefghijabc", "x.y"}) {
        int32_t n = static_cast<int32_t>(std::strlen(bad));
        EXPECT_EQ(rskedsOpen(rs, "ENVLIB  ", nullptr, bad, n, 1), nullptr) << bad;
        EXPECT_EQ(rskedsExists(rs, "ENVLIB  ", nullptr, nullptr, bad, n, nullptr, 0), 1) << bad;
    }
    // The library is the directory envlib under work(), so "../x" would have ended up at work()/x.
    // The checks show that a refused name left nothing behind on disk.
    EXPECT_FALSE(exists(work() + "/x"));
    EXPECT_FALSE(exists(lib + "/a"));
    EXPECT_FALSE(exists(lib + "/../x"));
}

// Market is created in the second directory alone, through a libref of its own. Finding it through
// BOTH therefore proves that the search goes on past a directory without the environment.
TEST_F(Store, ConcatenatedLibrariesAreSearchedInOrder) {
    std::string d1 = work() + "/c1", d2 = work() + "/c2";
    ::mkdir(d1.c_str(), 0700);
    ::mkdir(d2.c_str(), 0700);
    assign("SECOND", d2);
    EDS* e = rskedsOpen(rs, "SECOND  ", nullptr, "Market", 6, 1);
    ASSERT_NE(e, nullptr);
    rskedsClose(e);
    std::string both = "('" + d1 + "' '" + d2 + "')";
    assign("BOTH", both, 1);
    RskPathText path{};
    char lr[8];
    EXPECT_EQ(rskedsExists(rs, "BOTH    ", lr, nullptr, "market", 6, &path, 0), 0);
    EXPECT_EQ(std::string(path.text, static_cast<size_t>(path.length)), d2);
    // With the last argument set to 1, a match in the second directory does not count and the
    // result is 1.
    EXPECT_EQ(rskedsExists(rs, "BOTH    ", nullptr, nullptr, "market", 6, nullptr, 1), 1);
    e = rskedsOpen(rs, "BOTH    ", nullptr, "market", 6, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rskedsVersion(e), 1.0);   /* the row of the second directory was read */
    rskedsClose(e);

}

// Opens two environments in the same library, one to act as permanent and one as working. Nothing
// is attached to the session here; a test sets rs->working and rs->permanent itself.
class Filters : public Store {
protected:
    EnvironmentRecord perm{}, workEnv{};
    void SetUp() override {
        Store::SetUp();
        rskEnvRecordInit(&perm, "ENVLIB", "perm", 4, nullptr, 0);
        rskEnvRecordInit(&workEnv, "ENVLIB", "work1", 5, nullptr, 0);
        perm.store = rskedsOpen(rs, "ENVLIB  ", &perm, nullptr, 0, 1);
        workEnv.store = rskedsOpen(rs, "ENVLIB  ", &workEnv, nullptr, 0, 1);
        ASSERT_NE(perm.store, nullptr);
        ASSERT_NE(workEnv.store, nullptr);
    }
    void TearDown() override {
        // The stores were opened with the session, so they are closed before the base class takes
        // it down. A test that shares perm.store with another record must not close it.
        rskedsClose(perm.store);
        rskedsClose(workEnv.store);
        Store::TearDown();
    }
    /* A filter object with its text. */
    RiskObjectHeader* filter(const std::string& name, const std::string& text, int32_t deleted = 0) {
        RiskObjectHeader* o = kit->object(10, name);
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        // The text is not terminated; textLen alone gives its length. The extra byte keeps the
        // request above zero for an empty text.
        char* copy = static_cast<char*>(rs->pool->alloc(rs->pool, text.size() + 1, 0));
        std::memcpy(copy, text.data(), text.size());
        f->text = copy;
        f->textLen = static_cast<int32_t>(text.size());
        o->payload = f;
        o->deleted = deleted;
        return o;
    }
    void write(EDS* e, std::vector<RiskObjectHeader*> objs) {
        // Opened without an index, so rows are added and not replaced. The test of a name written
        // twice depends on this.
        KindTable* t = rskedsOpenDS(e, 2, 0);
        ASSERT_NE(t, nullptr);
        for (RiskObjectHeader* o : objs) ASSERT_EQ(rskedsWriteDS(t, o), 0);
        rskedsCloseDS(t);
    }
    /* SEQUENCE_NO:TOTAL:chunk length of the rows of a filter table. */
    std::vector<std::string> rowsOf(EDS* e) {
        std::vector<std::string> out;
        KindTable* t = rskedsOpenDS(e, 2, KT_READONLY);
        while (t != nullptr && rskedsReadDS(t) == 0) {
            // The text chunk fills the row from 872 to its end at 1896. Trailing blanks are taken
            // as padding, so a chunk that really ends in blanks would be counted short.
            int32_t n = 1024;
            while (n > 0 && t->row[872 + n - 1] == ' ') --n;
            out.push_back(std::to_string(static_cast<int>(num(std::vector<uint8_t>(t->row, t->row + 1896), 856))) + ":" +
                          std::to_string(static_cast<int>(num(std::vector<uint8_t>(t->row, t->row + 1896), 864))) + ":" +
                          std::to_string(n));
        }
        rskedsCloseDS(t);
        return out;
    }
    std::string textOf(RiskObjectHeader* o) {
        auto* f = static_cast<RiskFilter*>(o->payload);
        // "(none)" keeps an object without a loaded text apart from one whose text is empty.
        return f != nullptr && f->text != nullptr ? std::string(f->text, static_cast<size_t>(f->textLen)) : "(none)";
    }
};

TEST_F(Filters, TextsAreCutIntoChunksOfOneThousandTwentyFour) {
    write(perm.store, {filter("f1024", std::string(1024, 'a')), filter("f1025", std::string(1025, 'b')),
                       filter("empty", "")});
    // Every chunk row carries the total length. 1025 characters give chunk 0 with 1024 and chunk 1
    // with the remaining 1, while an empty text still gets one row so that the filter is not lost.
    EXPECT_EQ(rowsOf(perm.store), (std::vector<std::string>{"0:1024:1024", "0:1025:1024", "1:1025:1", "0:0:0"}));
    KindTable* t = rskedsOpenDS(perm.store, 2, KT_READONLY | KT_HEADER_COLUMNS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->boundCount, 7);
    rskedsCloseDS(t);
    t = rskedsOpenDS(perm.store, 0, KT_READONLY | KT_HEADER_COLUMNS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->boundCount, 8);
    rskedsCloseDS(t);
}

TEST_F(Filters, KindTablesOpenCreateAndIndexAsAsked) {
    // A read-only open does not create a missing table. It returns null without setting an error,
    // so callers can treat the kind as empty.
    EXPECT_EQ(rskedsOpenDS(perm.store, 2, KT_READONLY), nullptr);   /* no table yet */
    EXPECT_EQ(rskerrGetErrorNumber(rs), 0);
    EXPECT_EQ(rskedsOpenDS(perm.store, 2, KT_READONLY | KT_PARENT_INDEX), nullptr);
    KindTable* t = rskedsOpenDS(perm.store, 2, KT_PARENT_INDEX);   /* an object kind has no parent key */
    EXPECT_EQ(t, nullptr);
    EXPECT_STREQ(rs->errorText, "Error creating an index file.");
    // The expected error is cleared so that it does not carry over into the opens that follow.
    rskerrClear(rs);
    t = rskedsOpenDS(perm.store, 2, KT_KEY_INDEX);   /* created, then reopened and indexed */
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->index, nullptr);
    rskedsWriteDS(t, filter("abc", "x = 1"));
    rskedsWriteDS(t, filter("abd", "x = 2"));
    rskedsCloseDS(t);
    EXPECT_EQ(rskedsExistsDS(perm.store, 2), 1);
    // The index file exists by now, so asking for the parent index fails with a different text
    // from the first attempt.
    EXPECT_EQ(rskedsOpenDS(perm.store, 2, KT_PARENT_INDEX), nullptr);
    EXPECT_STREQ(rs->errorText, "Error opening the existing index file.");
    t = rskedsOpenDS(perm.store, 2, KT_KEY_INDEX);
    ASSERT_NE(t, nullptr);
    RiskObjectHeader* abc = kit->object(10, "abc");
    rskedsDefCopyKeysToBuf(t, abc);
    // Byte 900 lies in the text chunk, outside the key. Marking it shows whether the delete
    // overwrites the buffer with the stored row.
    t->row[900] = 'Z';
    std::vector<uint8_t> before(t->row, t->row + 1896);
    EXPECT_EQ(rskedsDeleteKeyDS(t), 0);
    EXPECT_EQ(std::memcmp(before.data(), t->row, 1896), 0);   /* the row buffer is kept */
    EXPECT_EQ(rskedsDefMatches(t, abc), 0);
    rskedsCloseDS(t);
    EXPECT_EQ(rowsOf(perm.store).size(), 1u);
    KindTable* plain = rskedsOpenDS(perm.store, 2, KT_READONLY);
    // A handle without an index cannot seek: the delete returns 6 and setting the key values
    // returns 1.
    EXPECT_EQ(rskedsDeleteKeyDS(plain), 6);   /* no index */
    EXPECT_EQ(rskedsSetIndexValuesFromBuf(plain, 1), 1);
    rskedsCloseDS(plain);
}

TEST_F(Filters, OldTablesAndOddRowsLoadSoundly) {
    /* Rows written out of order, one without a total (an older writer). */
    write(perm.store, {filter("f", std::string(1500, 'q'))});
    KindTable* t = rskedsOpenDS(perm.store, 2, 0);
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<uint8_t>> rows;
    // Each row is copied before it is deleted, which leaves the table empty for writing the same
    // rows in reverse.
    while (rskedsReadDS(t) == 0) {
        rows.emplace_back(t->row, t->row + 1896);
        rskedsDefDelete(t);
    }
    ASSERT_EQ(rows.size(), 2u);
    double missing;
    // This bit pattern is a NaN and takes the place of the total in both rows. It is moved with
    // memcpy so that the exact bits arrive.
    uint64_t bits = 0xFFFFFE0000000000ull;
    std::memcpy(&missing, &bits, 8);
    // Chunk 1 is written before chunk 0. Without totals the length comes from the chunks: chunk 1
    // ends at 1024 + 476 = 1500 and chunk 0 at 1024, so the load must keep the larger value
    // whatever the order.
    for (int i = 1; i >= 0; --i) {
        std::memcpy(t->row, rows[static_cast<size_t>(i)].data(), 1896);
        std::memcpy(t->row + 864, &missing, 8);
        // Writes the prepared buffer directly, since rskedsWriteDS would build the row from an
        // object again.
        ASSERT_EQ(cmpdsx_writeRecord(t->table), 0);
    }
    rskedsCloseDS(t);
    RiskSymTable* tab = rsp_get_rsksymtbl(rs, 10, 0);
    rs->working = &perm;
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &perm, 1, tab, 10, 1), 0);
    NameValue n{1, 1, const_cast<char*>("F")};
    RiskObjectHeader* o = rsksym(rs, tab, &n);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(textOf(o), "(none)");   /* header only: no text */
    ASSERT_EQ(rskedsLoadRiskObject(rs, o), 0);
    EXPECT_EQ(textOf(o), std::string(1500, 'q'));   /* the larger of the derived lengths */
    /* A fractional chunk number fails the load with 8. */
    t = rskedsOpenDS(perm.store, 2, 0);
    while (rskedsReadDS(t) == 0) {
        double bad = 0.5;
        std::memcpy(t->row + 856, &bad, 8);
        cmpdsx_updateRecord(t->table);
    }
    rskedsCloseDS(t);
    KindTable* k = rskedsOpenDS(perm.store, 2, 0x91);
    // The order matters: the key goes into the row buffer, then from the buffer into the index,
    // and only then does the read return the rows of that key.
    rskedsDefCopyKeysToBuf(k, o);
    ASSERT_EQ(rskedsSetIndexValuesFromBuf(k, 1), 0);
    ASSERT_EQ(rskedsReadDS(k), 0);
    // Drops the text loaded before, so the loader starts on an object without a filter.
    o->payload = nullptr;
    EXPECT_EQ(loadFP_FILTER(k, o, 0), 8);
    rskedsCloseDS(k);
}

TEST_F(Filters, WorkingRowsOverridePermanentOnes) {
    write(perm.store, {filter("keep", "region = 'EU'"), filter("change", "a = 1"), filter("gone", "b = 2"),
                       filter("_RSKOBJ_17", "c = 3")});
    write(workEnv.store, {filter("change", "a = 2"), filter("gone", "", 1)});
    rs->working = &workEnv;
    rs->permanent = &perm;
    RiskSymTable* tab = rsp_get_rsksymtbl(rs, 10, 0);
    /* An absent table loads nothing and is no error. */
    RiskSymTable* grids = rsp_get_rsksymtbl(rs, 18, 0);
    EXPECT_EQ(rskedsLoadAllRiskObjects(rs, &workEnv, 1, grids, 18, 1), 0);
    EXPECT_EQ(rsksymCount(grids), 0);
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &workEnv, 1, tab, 10, 1), 0);
    // Four permanent names, less "gone", which the working environment marks as deleted. "change"
    // exists in both and counts once.
    EXPECT_EQ(rsksymCount(tab), 3);
    auto get = [&](const char* n) {
        NameValue v{static_cast<int64_t>(std::strlen(n)), static_cast<int64_t>(std::strlen(n)), const_cast<char*>(n)};
        return rsksym(rs, tab, &v);
    };
    EXPECT_EQ(get("GONE"), nullptr);
    RiskObjectHeader* change = get("change");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->env, &workEnv);
    EXPECT_EQ(change->origin, RSK_ORIGIN_OWN);
    EXPECT_EQ(change->loadState, RSK_LOAD_HEADER);
    EXPECT_EQ(get("keep")->env, &perm);
    // The 17 comes from the name _RSKOBJ_17. Adding the two counters lets the check pass whichever
    // record keeps the number.
    EXPECT_GE(workEnv.highestGenerated + perm.highestGenerated, 17);
    ASSERT_EQ(rskedsLoadRiskObject(rs, change), 0);
    EXPECT_EQ(textOf(change), "a = 2");
    EXPECT_EQ(change->loadState, RSK_LOAD_COMPLETE);
    RiskObjectHeader* keep = get("keep");
    keep->env = &workEnv;   /* owned by the working environment, row only in the permanent one */
    ASSERT_EQ(rskedsLoadRiskObject(rs, keep), 0);
    EXPECT_EQ(textOf(keep), "region = 'EU'");
    EXPECT_EQ(rssofiq(rs, keep), keep);
    /* 'U' then 'D' rows of one key: the object ends deleted. */
    write(perm.store, {filter("twice", "x"), filter("twice", "", 1)});
    RiskObjectHeader* twice = kit->object(10, "twice");
    twice->env = &perm;
    EXPECT_EQ(rskedsLoadRiskObject(rs, twice), 0);
    EXPECT_EQ(twice->deleted, 1);
    EXPECT_EQ(twice->loadState, RSK_LOAD_COMPLETE);
    EXPECT_EQ(rskedsLoadRiskObject(rs, nullptr), 16);
    EnvironmentRecord* a = nullptr;
    EXPECT_EQ(rssimpGetEnv(rs, &a, nullptr), 1);
}

TEST_F(Filters, SameNamedWorkingEnvironmentIsReadOnce) {
    write(perm.store, {filter("one", "x")});
    EnvironmentRecord twin{};
    rskEnvRecordInit(&twin, "ENVLIB", "perm", 4, nullptr, 0);
    // The twin has the same library and name as perm and borrows its handle, which TearDown closes
    // once through perm.
    twin.store = perm.store;
    rs->working = &twin;
    rs->permanent = &perm;
    RiskSymTable* tab = rsp_get_rsksymtbl(rs, 10, 0);
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &twin, 1, tab, 10, 1), 0);
    EXPECT_EQ(rsksymCount(tab), 1);
    // The symbol count would be 1 even if a second read merged into the same name. The count of
    // objects taken is what shows a single read.
    EXPECT_EQ(rs->objectsTaken, 1);
    EXPECT_EQ(rs->refills, 1);
}

}  // namespace

namespace {

/* A parent kind and its child kind of the tests' own, in the layout of the store's kinds. */
int32_t childAdd(KindTable* t, RiskObjectHeader* o) {
    NameValue item{4, 4, const_cast<char*>("ITEM")};
    char* r = reinterpret_cast<char*>(t->row);
    addFP_SimpleList(t, o, &item, r, r + 32, reinterpret_cast<double*>(t->row + 64), r + 73, 1);
    return rskedsDefAdd(t, o);
}
int32_t childLoad(KindTable* t, RiskObjectHeader* o, int32_t) {
    // Counts the calls in place of loading anything, so scratch must point to an int32_t before a
    // child load.
    ++*static_cast<int32_t*>(o->scratch);
    return 0;
}
// The columns end at byte 81, inside the row length of 88 given with the kind. Both names form the
// key, but only PARENT_NM is flagged as parent key.
constexpr RskColumn kChildCols[] = {
    {"PARENT_NM", 32, CMPDSX_CHAR, 0, 1, 1, 0, 0, nullptr, 0},
    {"ITEM_NM", 32, CMPDSX_CHAR, 32, 1, 0, 0, 0, nullptr, 0},
    {"PROCESSED_DTTM", 8, CMPDSX_NUMERIC, 64, 0, 0, 0, 0, "DATETIME18.", 0},
    {"UPDATE_DELETE_STATUS_CD", 1, CMPDSX_CHAR, 72, 0, 0, 0, 0, nullptr, 0},
    {"VERSION_TXT", 8, CMPDSX_CHAR, 73, 0, 0, 0, 0, nullptr, 0},
};

}  // namespace

TEST_F(Filters, ChildRowsAreSavedAndLoadedByParentKey) {
    /* The child kind stands at list index 4 of the filter kind's copy, which lists it as its child. */
    RskKindInfo child{"JQX_TEST_CHILD", kChildCols, 5, 88, 2, 3, 1, 5, -1, 1, {-1}, rskedsDefCopy, childAdd,
                      rskedsDefDelete, rskedsDefMatches, childLoad, rskedsDefCopyKeysToBuf,
                      copyParentKeysToBufFP_GENERIC_CHILD, {0, 0, 0, 0, 0, 0}};
    // A kind outside the list is opened from its description, with -1 in the place of a list
    // position.
    KindTable* ct = rskedsOpenDSStr(perm.store, &child, -1, KT_PARENT_INDEX);
    ASSERT_NE(ct, nullptr);
    // Only the store, the kind and the child handle are filled in, so no filter table is open
    // behind this parent.
    KindTable parent{};
    parent.store = perm.store;
    // Works on a copy, because changing the child list in place would alter the shared kind list
    // for the other tests.
    RskKindInfo pk = *rskedsGetDSInfo(2);
    pk.children[0] = 4;
    pk.children[1] = -1;
    parent.kind = &pk;
    parent.children[0] = ct;
    RiskObjectHeader* a = kit->object(10, "alpha");
    RiskObjectHeader* b = kit->object(10, "beta");
    ASSERT_EQ(rskedsSaveChildTable(&parent, 4, a), 0);
    ASSERT_EQ(rskedsSaveChildTable(&parent, 4, a), 0);   /* replaces the parent's rows */
    ASSERT_EQ(rskedsSaveChildTable(&parent, 4, b), 0);
    b->deleted = 1;
    ASSERT_EQ(rskedsSaveChildTable(&parent, 4, b), 0);   /* a deleted parent: one 'D' row */
    // Position 9 is not among the children of this parent and gives 3; a missing object gives 1.
    EXPECT_EQ(rskedsSaveChildTable(&parent, 9, a), 3);
    EXPECT_EQ(rskedsSaveChildTable(&parent, 4, nullptr), 1);
    rskedsCloseDS(ct);
    KindTable* rd = rskedsOpenDSStr(perm.store, &child, -1, KT_READONLY);
    std::vector<std::string> rows;
    while (rskedsReadDS(rd) == 0)
        rows.push_back(std::string(reinterpret_cast<char*>(rd->row), 5) + "/" + std::string(reinterpret_cast<char*>(rd->row) + 32, 4) +
                       "/" + static_cast<char>(rd->row[72]));
    rskedsCloseDS(rd);
    // Two saves of alpha leave one row, and the deleted beta has its 'U' row replaced by a 'D' row
    // with a blank item.
    EXPECT_EQ(rows, (std::vector<std::string>{"ALPHA/ITEM/U", "BETA /    /D"}));
    // The earlier child handle is closed, so the parent needs a new one, again with the parent
    // index that the load seeks by.
    parent.children[0] = rskedsOpenDSStr(perm.store, &child, -1, KT_READONLY | KT_PARENT_INDEX);
    ASSERT_NE(parent.children[0], nullptr);
    int32_t loaded = 0;
    a->scratch = &loaded;
    b->scratch = &loaded;
    EXPECT_EQ(rskedsLoadChildTable(&parent, 4, a), 0);
    EXPECT_EQ(loaded, 1);
    // Clears the flag so that the skip is decided by the status in the row and not by the object.
    b->deleted = 0;
    EXPECT_EQ(rskedsLoadChildTable(&parent, 4, b), 0);   /* its only row is 'D': skipped */
    EXPECT_EQ(loaded, 1);
    b->deleted = 1;
    EXPECT_EQ(rskedsLoadChildTable(&parent, 4, b), 0);
    EXPECT_EQ(rskedsLoadChildTable(&parent, 9, a), 3);
    rskedsCloseDS(parent.children[0]);
}

TEST_F(Filters, KeyedEnvironmentRowReplacesTheOldOnlyOnceWritten) {
    KindTable* t = rskedsOpenDS(perm.store, 0, KT_KEY_INDEX);
    ASSERT_NE(t, nullptr);
    // SetUp already wrote a row with counter 1. Each keyed write has to take the place of the row
    // before it, so only counter 3 is left.
    for (double counter : {2.0, 3.0}) {
        rskedsResetDS(t);
        std::memcpy(t->row + 128, "6.2     ", 8);
        rskRowSetNum(t->row, 120, counter);
        // An environment row has no risk object; what is written is the buffer filled just above.
        ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
    }
    rskedsCloseDS(t);
    std::vector<double> counters;
    t = rskedsOpenDS(perm.store, 0, KT_READONLY);
    while (rskedsReadDS(t) == 0) counters.push_back(rskRowNum(t->row, 120));
    rskedsCloseDS(t);
    EXPECT_EQ(counters, (std::vector<double>{3.0}));
}

TEST_F(Filters, ProjectHeaderColumnsFollowTheEnvironmentVersion) {
    // The first open must be a writable one, since a read-only open would not create the table.
    KindTable* t = rskedsOpenDS(perm.store, 66, 0);   /* created with all 39 columns */
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->boundCount, 39);
    rskedsCloseDS(t);
    struct Case { int32_t versionIndex, bound; } cases[] = {{5, 7}, {0, 7}, {4, 8}, {2, 8}, {1, 7}};
    for (const Case& c : cases) {
        // The version is changed in the open handle alone, which is enough because the number of
        // bound columns is chosen when the table is opened.
        perm.store->versionIndex = c.versionIndex;
        t = rskedsOpenDS(perm.store, 66, KT_READONLY | KT_HEADER_COLUMNS);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->boundCount, c.bound) << c.versionIndex;
        rskedsCloseDS(t);
    }
    perm.store->versionIndex = 5;
}
