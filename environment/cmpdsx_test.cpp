/*
** Tests of the record-level table access: opens of missing, created and
** keyed tables, key removal on update opens, key positioning and its
** fallback, column matching, compaction and index definition at close.
*/
#include "cmpdsx.h"

#include <cstring>
#include <string>
#include <vector>

#include "qovimage.h"
#include "support/zproc_test.h"

namespace {

// The order matters to the helpers: put and readAll address NAME, VALUE and NOTE as columns 0, 1
// and 2, and setKey makes column 0 the key. The widths also bound what put may copy, 16 bytes for
// a name and 20 for a note.
cmpdsx_column kCols[] = {
    {"NAME", 16, 0, CMPDSX_CHAR, nullptr, "", 0, 0, 0},
    {"VALUE", 8, 1, CMPDSX_NUMERIC, "The value", "BEST12.", 0, 0, 0},
    {"NOTE", 20, 2, CMPDSX_CHAR, nullptr, "", 0, 0, 0},
};
// Holds indexes into the request's columns, not variable numbers of the table. setupInputVars
// turns index 0 into the 1-based number of the matching variable, here 1.
const int16_t kSortByName[] = {0};

// Fixture whose helpers write and read tables through the record-level handles, while info looks
// at the result through the host calls directly. Expected contents are therefore written as one
// string per table, such as "a:1,b:2", in reading order.
class Cmpdsx : public ProcTest {
protected:
    void SetUp() override {
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
    }
    // The anchors stay bound while the base class tears down and are cleared only afterwards.
    void TearDown() override {
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    // An unqualified member name lands in WORK, since cmpdsx_setDSName falls back to that library.
    // The column array is borrowed, so it must outlive the use of the request. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    static cmpdsx_request request(const char* member, cmpdsx_column* cols = kCols, int32_t n = 3) {
        cmpdsx_request r;
        cmpdsx_initRequest(&r);
        EXPECT_EQ(cmpdsx_setDSName(&r, member, -1), 0);
        r.columns = cols;
        r.columnCount = n;
        return r;
    }
    // The request only borrows the key text, which must stay alive until the open has run; fillKey
    // then copies it into the handle, cut to the width of the key column.
    static void setKey(cmpdsx_request* r, const char* key) {
        r->keyColumn = 0;
        r->key.text = const_cast<char*>(key);
        r->key.length = static_cast<int32_t>(std::strlen(key));
        r->key.capacity = r->key.length;
    }
    static void put(cmpdsx_handle* h, const char* name, double v, const char* note = "") {
        // The copies below write only the characters given, without a terminator, so the reset has
        // to come first: it keeps the rest of a slot from holding the previous record's bytes.
        cmpdsx_resetRecord(h, 0);
        char* n = static_cast<char*>(cmpdsx_getAddr(h, 0));
        std::memcpy(n, name, std::strlen(name));
        std::memcpy(cmpdsx_getAddr(h, 1), &v, 8);
        std::memcpy(cmpdsx_getAddr(h, 2), note, std::strlen(note));
        ASSERT_EQ(cmpdsx_writeRecord(h), 0);
    }
    /* Write rows NAME:VALUE through an output open. */
    void writeTable(const char* member, const std::vector<std::pair<const char*, double>>& rows, int32_t indexed = 0) {
        cmpdsx_request r = request(member);
        r.indexed = indexed;
        // With an index wanted, NAME becomes the key column but the key text stays empty; fillKey
        // then just allocates an empty key buffer. Without one, -1 means no key column.
        r.keyColumn = indexed ? 0 : -1;
        cmpdsx_handle* h = cmpdsx_openOutput(&r);
        // A failed ASSERT leaves only this helper, so the calling test goes on and reports its own
        // mismatches too.
        ASSERT_NE(h, nullptr);
        for (const auto& row : rows) put(h, row.first, row.second);
        cmpdsx_close(h);
    }
    /* "NAME:VALUE,..." of every record a handle reads. */
    static std::string readAll(cmpdsx_handle* h) {
        std::string out;
        // Any nonzero code ends the loop, so a read error shows up as a list that is too short
        // rather than as a failure here.
        while (cmpdsx_readRecord(h) == 0) {
            cmpdsx_varstring v;
            cmpdsx_getVarstringAddr(h, 0, &v);
            double d;
            std::memcpy(&d, cmpdsx_getAddr(h, 1), 8);
            if (!out.empty()) out += ',';
            // The length excludes trailing blanks, so "Abc  " is listed as "Abc" and a blank name
            // as nothing before the colon. Values are cut to whole numbers, which is why the tests
            // store only integers here.
            out += std::string(v.text, static_cast<size_t>(v.length)) + ":" + std::to_string(static_cast<int>(d));
        }
        return out;
    }
    std::string readTable(const char* member, const char* key = nullptr) {
        cmpdsx_request r = request(member);
        if (key != nullptr) setKey(&r, key);
        // Starts nonzero, so that the 0 checked below must have been written by the open.
        int32_t out = 9;
        cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
        EXPECT_EQ(out, 0);
        if (h == nullptr) return "(not opened)";
        std::string s = readAll(h);
        cmpdsx_close(h);
        return s;
    }
    bool anyError() {
        for (const std::string& l : lines(1))
            if (l.find("ERROR") != std::string::npos) return true;
        return false;
    }
    // Returns the table's host information and, as a side effect, refills the indexes member with
    // the index names. Both are taken before the table is closed. When the open fails, the result
    // is all zero and the earlier list stays.
    XoTableInfo info(const char* member) {
        XoOpenBlock b{};
        std::memcpy(b.libref, "WORK    ", 8);
        b.memberLen = static_cast<int16_t>(std::strlen(member));
        std::memcpy(b.member, member, std::strlen(member));
        std::memcpy(b.memtype, "DATA    ", 8);
        b.mode = 1;
        b.limit = -1;
        b.one = 1;
        XoTable* t = nullptr;
        XoTableInfo i{};
        if (xoopen(&t, &b) == 0 && t != nullptr) {
            xoinfo(t, XO_INFO_TABLE, &i);
            XoIndex* ix = nullptr;
            xikobtn(t, &ix);
            indexes.clear();
            for (; ix != nullptr; ix = ix->next) indexes.push_back(std::string(ix->name, static_cast<size_t>(ix->nameLen)));
            xoclose(t, 0);
        }
        return i;
    }
    // Index names found by the latest successful call of info; a test has to call info again after
    // each change before comparing them.
    std::vector<std::string> indexes;
};

TEST_F(Cmpdsx, MissingTableOpensToNothingWithoutAnError) {
    cmpdsx_request r = request("nothere");
    int32_t out = 0;
    // A read open does not carry the updatable mode, so a plain missing-table code is reported and
    // not answered by creating the table.
    EXPECT_EQ(cmpdsx_openReadOnly(&r, &out, nullptr), nullptr);
    EXPECT_EQ(out, CMPDSX_OPEN_MISSING);
    // With this option set, hostOpen also counts a zero host code without a table as missing;
    // without the option that same result would be a failed open.
    ASSERT_EQ(xoptcst("NODSNFERR", -1, "NODSNFERR", 9), 0u);
    // Cleared so that the result of the first open cannot satisfy the second check.
    out = 0;
    EXPECT_EQ(cmpdsx_openReadOnly(&r, &out, nullptr), nullptr);
    EXPECT_EQ(out, CMPDSX_OPEN_MISSING);
    EXPECT_FALSE(anyError());
    EXPECT_EQ(cmpdsx_exists("work.nothere", -1), 0);
    EXPECT_EQ(cmpdsx_exists("nothere", -1), 0);
}

TEST_F(Cmpdsx, UpdateOpenCreatesAMissingTableQuietly) {
    cmpdsx_request r = request("fresh");
    int32_t out = 9;
    // hostOpen retries the missing table in output mode, and finishOpen then skips the type check
    // and the column matching, because a table just created takes its columns from the request.
    cmpdsx_handle* h = cmpdsx_openUpdate(&r, &out);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(out, 0);
    put(h, "alpha", 1);
    put(h, "beta", 2);
    EXPECT_EQ(cmpdsx_getNobs(h), 2);
    cmpdsx_close(h);
    EXPECT_FALSE(anyError());
    EXPECT_EQ(readTable("fresh"), "alpha:1,beta:2");
    EXPECT_EQ(cmpdsx_exists("WORK.fresh", -1), 1);
    EXPECT_EQ(cmpdsx_deleteDataset("fresh", -1), 0);
    EXPECT_EQ(cmpdsx_exists("fresh", -1), 0);
}

TEST_F(Cmpdsx, UpdateOpenRemovesTheRecordsOfItsKey) {
    // Names are compared after trailing blanks are stripped: for the key "abc" the names "ABC",
    // "abc" and "Abc  " all have length 3 and match, while "abcd" has length 4 and stays.
    struct Case {
        const char* key;
        int64_t deleted;
        const char* left;
    } cases[] = {
        {"abc", 3, "abcd:3,:5,x:6"},     /* case and trailing blanks ignored, longer names kept */
        {"", 1, "ABC:1,abc:2,abcd:3,Abc:4,x:6"},  /* an empty key removes blank keys */
        {"zz", 0, "ABC:1,abc:2,abcd:3,Abc:4,:5,x:6"},
    };
    for (const Case& c : cases) {
        // The table is written anew for each case, because the update open below deletes from it.
        writeTable("keyed", {{"ABC", 1}, {"abc", 2}, {"abcd", 3}, {"Abc  ", 4}, {"", 5}, {"x", 6}});
        cmpdsx_request r = request("keyed");
        // An empty key still counts as a key: fillKey allocates its buffer even for length 0, and
        // deletion depends on that buffer, not on the length. A request without a key column
        // deletes nothing.
        setKey(&r, c.key);
        int32_t out = 9;
        cmpdsx_handle* h = cmpdsx_openUpdate(&r, &out);
        ASSERT_NE(h, nullptr) << c.key;
        EXPECT_EQ(cmpdsx_getNobsDeleted(h), c.deleted) << c.key;
        // The count starts at the table's 6 records and falls by one with each deletion, so "abc"
        // gives 6 - 3 = 3.
        EXPECT_EQ(cmpdsx_getNobs(h), 6 - c.deleted) << c.key;
        cmpdsx_close(h);
        EXPECT_EQ(readTable("keyed"), c.left) << c.key;
    }
}

TEST_F(Cmpdsx, KeyedReadingUsesTheIndexOrFallsBackToTheKeyClause) {
    /* Without an index the key does not restrict reading. */
    writeTable("plain", {{"A", 1}, {"b", 2}, {"B", 3}});
    // positionAtOpen returns at once when the table has no index, before it would push the key
    // clause.
    EXPECT_EQ(readTable("plain", "b"), "A:1,b:2,B:3");
    /* Written through an indexed handle: keys upper-cased and indexed at close. */
    writeTable("indexed", {{"a", 1}, {"b", 2}, {"b", 3}}, 1);
    info("indexed");
    EXPECT_EQ(indexes, std::vector<std::string>{"NAME"});
    EXPECT_EQ(readTable("indexed", "b"), "B:2,B:3");
    // A key without records is no open failure: readTable still expects code 0, and the handle
    // simply reads nothing.
    EXPECT_EQ(readTable("indexed", "q"), "");
    /* An index that holds the lower-case key finds nothing: the key clause is pushed. */
    writeTable("lower", {{"a", 1}, {"b", 2}, {"c", 3}});
    cmpdsx_request r = request("lower");
    r.indexed = 1;
    r.keyColumn = 0;
    int32_t out = 9;
    // This open writes no record, so the names stay in lower case while the close defines the
    // index. It shares the update opener, so the empty key would remove blank names; this table
    // has none.
    cmpdsx_handle* h = cmpdsx_openAppend(&r, &out);
    ASSERT_NE(h, nullptr);
    cmpdsx_close(h);
    info("lower");
    ASSERT_EQ(indexes, std::vector<std::string>{"NAME"});
    setKey(&r, "b");
    r.indexed = 0;
    h = cmpdsx_openReadOnly(&r, &out, nullptr);
    ASSERT_NE(h, nullptr);
    // No where text was given, so the depth started at 0; 1 shows that the fallback clause was
    // pushed after the index found nothing.
    EXPECT_EQ(h->whereDepth, 1);
    EXPECT_EQ(readAll(h), "b:2");
    // Rewinding must keep the key clause in force, not just return to the first record.
    ASSERT_EQ(cmpdsx_rewind(h), 0);
    EXPECT_EQ(readAll(h), "b:2");
    cmpdsx_close(h);
}

TEST_F(Cmpdsx, KeyClauseEscapesQuotesAndBackslashes) {
    writeTable("quoted", {{"a\"b", 1}, {"a", 2}, {"a\\", 3}, {"a\\\"b", 4}, {"b\" or \"1", 5}});
    cmpdsx_request r = request("quoted");
    // The table has no index, so this key does not restrict anything; it gives the handle its key
    // column and buffer, and the loop below replaces the key.
    setKey(&r, "zz");
    int32_t out = 9;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    ASSERT_NE(h, nullptr);
    // In the last key the quote would end the literal early if it were not escaped, and the rest
    // would be read as part of the condition. The key "A" also checks that longer names starting
    // with a are not matched.
    struct Case {
        const char* key;
        const char* want;
    } cases[] = {
        {"a\"b", "A\"B:1"}, {"a\\", "A\\:3"}, {"a\\\"b", "A\\\"B:4"}, {"b\" or \"1", "B\" OR \"1:5"}, {"A", "A:2"},
    };
    for (const Case& c : cases) {
        cmpdsx_varstring k{static_cast<int32_t>(std::strlen(c.key)), static_cast<int32_t>(std::strlen(c.key)),
                           const_cast<char*>(c.key)};
        ASSERT_EQ(cmpdsx_resetKeyForWhere(h, &k), 0) << c.key;
        std::string got = readAll(h);
        // Only the comparison with the expected text ignores case this way. The cast is needed
        // because toupper is undefined for negative char values.
        for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(got, c.want) << c.key;
    }
    cmpdsx_close(h);
}

TEST_F(Cmpdsx, ColumnsAreMatchedByNameWithOptionalOnesAllowed) {
    writeTable("cols", {{"a", 1}});
    // Slots follow the request's order, not the table's, so NAME is column 1 here. EXTRA is absent
    // from the table and gets a slot of its own behind the host record.
    cmpdsx_column reordered[] = {
        {"note", 20, 0, CMPDSX_CHAR, nullptr, "", 0, 0, 0},
        {"Name", 16, 1, CMPDSX_CHAR, nullptr, "", 0, 0, 0},
        {"EXTRA", 8, 2, CMPDSX_NUMERIC, nullptr, "", 0, 0, CMPDSX_OPTIONAL},
    };
    cmpdsx_request r = request("cols", reordered, 3);
    int32_t out = 9;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cmpdsx_readRecord(h), 0);
    EXPECT_EQ(std::string(static_cast<char*>(cmpdsx_getAddr(h, 1)), 16), "a               ");
    uint64_t bits;
    std::memcpy(&bits, cmpdsx_getAddr(h, 2), 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);   /* an optional column keeps its reset value */
    EXPECT_EQ(cmpdsx_readRecord(h), XO_S_EOF);
    cmpdsx_close(h);
    // The width is checked before the type: NAME fails with 12 against 16, VALUE passes with 8
    // bytes and then fails on its type, and EXTRA fails because it is missing and not optional.
    struct Bad {
        cmpdsx_column col;
        int32_t message;
    } bad[] = {
        {{"NAME", 12, 0, CMPDSX_CHAR, nullptr, "", 0, 0, 0}, 332},
        {{"VALUE", 8, 0, CMPDSX_CHAR, nullptr, "", 0, 0, 0}, 334},
        {{"EXTRA", 8, 0, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0}, 335},
    };
    for (Bad& b : bad) {
        cmpdsx_request rb = request("cols", &b.col, 1);
        EXPECT_EQ(cmpdsx_openReadOnly(&rb, &out, nullptr), nullptr) << b.message;
        // Mismatched and missing columns end alike, since finishOpen makes -3 of every nonzero
        // result and leaves the outcome at its initial value.
        EXPECT_EQ(out, CMPDSX_OPEN_FAILED);
        EXPECT_EQ(messages(166, b.message).size(), 1u) << b.message;
    }
}

TEST_F(Cmpdsx, WideTablesMatchThroughTheLookupTableAsByScan) {
    std::vector<std::string> names;
    std::vector<cmpdsx_column> cols;
    // All names must exist before the next loop takes their c_str pointers, because a growing
    // vector may move its strings and leave such pointers dangling.
    for (int i = 0; i < 140; ++i) names.push_back("C" + std::to_string(i));
    for (int i = 0; i < 140; ++i)
        cols.push_back({names[(size_t)i].c_str(), 8, static_cast<int16_t>(i), CMPDSX_NUMERIC, nullptr, "", 0, 0, 0});
    cmpdsx_request r = request("wide", cols.data(), 140);
    cmpdsx_handle* h = cmpdsx_openOutput(&r);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 140; ++i) {
        double v = i * 10;
        std::memcpy(cmpdsx_getAddr(h, i), &v, 8);
    }
    ASSERT_EQ(cmpdsx_writeRecord(h), 0);
    cmpdsx_close(h);
    /* Read with the columns in reverse order: 140 through the lookup, 100 by scan. */
    for (int32_t n : {140, 100}) {
        // Column i is C(139 - i): with n = 100 the last one, i = 99, is C39 and must read 390. The
        // 40 table variables without a column are skipped.
        std::vector<cmpdsx_column> rev(cols.rbegin(), cols.rbegin() + n);
        cmpdsx_request rr = request("wide", rev.data(), n);
        int32_t out = 9;
        h = cmpdsx_openReadOnly(&rr, &out, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->lookup != nullptr, n > 128);
        ASSERT_EQ(cmpdsx_readRecord(h), 0);
        for (int32_t i = 0; i < n; ++i) {
            double v;
            std::memcpy(&v, cmpdsx_getAddr(h, i), 8);
            EXPECT_EQ(v, (139 - i) * 10) << n << " " << i;
        }
        cmpdsx_close(h);
    }
}

TEST_F(Cmpdsx, ClosingAnIndexedUpdateCompactsOnlyPastAQuarterDeleted) {
    struct Case {
        int32_t indexed;
        int32_t toDelete;
        bool compacted;
    } cases[] = {{1, 3, true}, {1, 1, false}, {0, 3, false}};   /* 3 > 5/4, 1 <= 7/4 */
    for (const Case& c : cases) {
        writeTable("comp", {{"d", 1}, {"a", 2}, {"c", 3}, {"b", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"h", 8}});
        cmpdsx_request r = request("comp");
        r.indexed = c.indexed;
        // The key stays empty and no name is blank, so the open deletes nothing and the count
        // below comes from the loop alone.
        r.keyColumn = 0;
        r.sortColumns = kSortByName;
        r.sortCount = 1;
        int32_t out = 9;
        cmpdsx_handle* h = cmpdsx_openUpdate(&r, &out);
        ASSERT_NE(h, nullptr);
        int32_t deleted = 0;
        while (deleted < c.toDelete && cmpdsx_readRecord(h) == 0) {
            ASSERT_EQ(cmpdsx_deleteRecord(h), 0);
            ++deleted;
        }
        EXPECT_EQ(cmpdsx_getNobsDeleted(h), c.toDelete);
        cmpdsx_close(h);
        XoTableInfo i = info("comp");
        EXPECT_EQ(i.nobs, 8 - c.toDelete);
        EXPECT_EQ(i.ndeleted == 0, c.compacted) << c.indexed << " " << c.toDelete;
        if (c.compacted) {
            // The loop reads in stored order and so deletes d, a and c; the five records left keep
            // their values 4 to 8.
            EXPECT_EQ(readTable("comp"), "b:4,e:5,f:6,g:7,h:8");
        }
        EXPECT_EQ(indexes.size(), c.indexed ? 1u : 0u);
    }
}

TEST_F(Cmpdsx, KeyIndexIsDefinedOnceAndCompositeNamesStayUnique) {
    writeTable("ix", {{"a", 1}}, 1);
    cmpdsx_request r = request("ix");
    r.indexed = 1;
    r.keyColumn = 0;
    int32_t out = 9;
    // The table already has its NAME index from the first close, so closing this handle must find
    // it and not define a second one.
    cmpdsx_handle* h = cmpdsx_openUpdate(&r, &out);
    ASSERT_NE(h, nullptr);
    cmpdsx_close(h);
    info("ix");
    EXPECT_EQ(indexes, std::vector<std::string>{"NAME"});
    h = cmpdsx_openUpdate(&r, &out);
    ASSERT_NE(h, nullptr);
    // These are 1-based variable numbers of the table, so 1 and 2 stand for NAME and VALUE, unlike
    // the 0-based columns of a request.
    const int32_t vars[] = {1, 2};
    XoIndex* a = cmpdsx_getIndex(h, 2, vars, 0);
    ASSERT_NE(a, nullptr);
    std::string first(a->name, static_cast<size_t>(a->nameLen));
    EXPECT_EQ(first, "IDXixNAMEVALUE");
    EXPECT_EQ(cmpdsx_getIndex(h, 2, vars, 0), a);   /* same variables: the same index */
    const int32_t other[] = {1, 2, 3};
    cmpdsx_column c3 = kCols[2];
    (void)c3;
    XoIndex* b = cmpdsx_getIndex(h, 3, other, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->name, static_cast<size_t>(b->nameLen)), "IDXixNAMEVALUENOTE");
    // Saving has to precede the drop, as the restore works from the saved definitions. The three
    // are the NAME index and the two composite ones.
    ASSERT_EQ(cmpdsx_saveIndexDefs(h), 0);
    EXPECT_EQ(h->savedIdxCount, 3);
    ASSERT_EQ(cmpdsx_dropIndex(h, nullptr), 0);
    EXPECT_EQ(cmpdsx_restoreIndexDefs(h), 0);
    cmpdsx_close(h);
    info("ix");
    EXPECT_EQ(indexes.size(), 3u);
}

TEST_F(Cmpdsx, GeneratedIndexNameTakenGetsRandomDigits) {
    cmpdsx_column longCols[] = {
        {"ALONGCOLUMNNAMEOFTWENTY", 8, 0, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0},
        {"B", 8, 1, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0},
    };
    cmpdsx_request r = request("lng", longCols, 2);
    cmpdsx_handle* h = cmpdsx_openOutput(&r);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cmpdsx_writeRecord(h), 0);
    cmpdsx_close(h);
    int32_t out = 9;
    h = cmpdsx_openUpdate(&r, &out);
    ASSERT_NE(h, nullptr);
    /* An index on B alone named like the composite one's generated name. */
    const int32_t vb[] = {2};
    XoIndexDef def{};
    // This equals the name that would be generated: "IDX", the member "lng", then both column
    // names, 30 characters in all.
    const char* taken = "IDXlngALONGCOLUMNNAMEOFTWENTYB";
    // The index is defined through the host calls and not the handle, which needs the table
    // reopened in the indexed mode first.
    ASSERT_EQ(xoreopn(h->table, CMPDSX_MODE_INDEXED), 0);
    def.name = taken;
    def.nameLen = static_cast<int16_t>(std::strlen(taken));
    def.vars = vb;
    def.count = 1;
    ASSERT_EQ(xikdef2(h->table, &def), 0);
    const int32_t vars[] = {1, 2};
    XoIndex* ix = cmpdsx_getIndex(h, 2, vars, 0);
    ASSERT_NE(ix, nullptr);
    std::string name(ix->name, static_cast<size_t>(ix->nameLen));
    EXPECT_LE(name.size(), 32u);
    EXPECT_NE(name, taken);
    // Eight digits must fit into the limit of 32, so the generated name is cut to 32 - 8 = 24
    // characters before they are added.
    EXPECT_EQ(name.substr(0, 24), std::string(taken).substr(0, 24));
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789", 24), std::string::npos) << name << ": eight digits end the name";
    cmpdsx_close(h);
}

TEST_F(Cmpdsx, RecordsCopyOnlyBetweenMatchingLayouts) {
    writeTable("src", {{"a", 1}, {"b", 2}});
    cmpdsx_request r = request("src");
    int32_t out = 9;
    cmpdsx_handle* from = cmpdsx_openReadOnly(&r, &out, nullptr);
    ASSERT_NE(from, nullptr);
    cmpdsx_request w = request("dst");
    cmpdsx_handle* to = cmpdsx_openOutput(&w);
    ASSERT_NE(to, nullptr);
    cmpdsx_request two = request("two", kCols, 2);
    cmpdsx_handle* narrow = cmpdsx_openOutput(&two);
    ASSERT_NE(narrow, nullptr);
    while (cmpdsx_readRecord(from) == 0) {
        // The target has two columns against three, so the copy is refused; the source record
        // remains usable, as the next copy shows.
        EXPECT_EQ(cmpdsx_copyRecord(from, narrow), 1);
        ASSERT_EQ(cmpdsx_copyRecord(from, to), 0);
        ASSERT_EQ(cmpdsx_writeRecord(to), 0);
    }
    EXPECT_EQ(cmpdsx_writeRecord(from), 1);   /* read-only */
    cmpdsx_close(from);
    cmpdsx_close(to);
    cmpdsx_close(narrow);
    EXPECT_EQ(readTable("dst"), "a:1,b:2");
}

TEST_F(Cmpdsx, NamesAreSplitAndCheckedBeforeUse) {
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    // With no library buffer set, cmpdsx_setDSName points the request at its own one.
    r.libref = nullptr;
    EXPECT_EQ(cmpdsx_setDSName(&r, "mylib.tab", -1), 0);
    EXPECT_EQ(std::string(r.libref, 8), "mylib   ");
    EXPECT_EQ(std::string(r.member, static_cast<size_t>(r.memberLen)), "tab");
    // A one-level name resets the library to WORK and does not keep "mylib" from the call before.
    EXPECT_EQ(cmpdsx_setDSName(&r, "tab2", -1), 0);
    EXPECT_EQ(std::string(r.libref, 8), "WORK    ");
    // "library99" has 9 characters against a limit of 8. The lengths are checked before anything
    // is stored, so a refused name leaves the request's names as they were.
    EXPECT_EQ(cmpdsx_setDSName(&r, "library99.t", -1), 1);
    EXPECT_EQ(messages(166, 620).size(), 1u);
    // The member has 33 characters, one past the limit.
    EXPECT_EQ(cmpdsx_setDSName(&r, "w.abcdefghijabcdefghijabcdefghijabc", -1), 1);
    EXPECT_EQ(messages(166, 621).size(), 1u);
    EXPECT_EQ(cmpdsx_setDSName(&r, "a..b", -1), 1);
}

TEST_F(Cmpdsx, TypeCheckAndSortedReading) {
    cmpdsx_request r = request("typed");
    // Types are fixed fields of eight bytes padded with blanks, without a terminator.
    std::memcpy(r.memtype, "RSKCAT  ", 8);
    cmpdsx_handle* h = cmpdsx_openOutput(&r);
    ASSERT_NE(h, nullptr);
    put(h, "c", 3);
    put(h, "a", 1);
    put(h, "b", 2);
    cmpdsx_close(h);
    cmpdsx_varstring m{5, 5, const_cast<char*>("typed")};
    // A null library means WORK, and the eight bytes are compared without regard to case.
    EXPECT_EQ(cmpdsx_checktype(nullptr, &m, "rskcat  "), 1);
    EXPECT_EQ(cmpdsx_checktype("WORK", &m, "DATA    "), 0);
    cmpdsx_request rr = request("typed");
    std::memcpy(rr.memtype, "OTHER   ", 8);
    int32_t out = 0;
    EXPECT_EQ(cmpdsx_openReadOnly(&rr, &out, nullptr), nullptr);
    EXPECT_EQ(out, CMPDSX_OPEN_TYPE);
    EXPECT_EQ(cmpdsx_openUpdate(&rr, &out), nullptr);
    EXPECT_EQ(out, CMPDSX_OPEN_TYPE);
    EXPECT_EQ(messages(166, 330).size(), 1u);   /* written for the update open only */
    // This request leaves the type blank, which skips the type check, so the table opens although
    // its type is RSKCAT.
    cmpdsx_request sorted = request("typed");
    sorted.sortColumns = kSortByName;
    sorted.sortCount = 1;
    h = cmpdsx_openReadOnly(&sorted, &out, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(readAll(h), "a:1,b:2,c:3");
    cmpdsx_close(h);
}

}  // namespace

namespace {

TEST_F(Cmpdsx, WhereClausesStackAndRecordsOfAKeyAreDeleted) {
    writeTable("stack", {{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"A", 5}});
    cmpdsx_request r = request("stack");
    int32_t out = 9;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&r, &out, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cmpdsx_pushWhereClause(h, "value > 1", -1, 1), 0);
    ASSERT_EQ(cmpdsx_pushWhereClause(h, "value < 5", -1, 1), 0);
    EXPECT_EQ(h->whereDepth, 2);
    // Both clauses apply together, leaving the values 2 to 4.
    EXPECT_EQ(readAll(h), "b:2,a:3,c:4");
    ASSERT_EQ(cmpdsx_popWhereClause(h, 1), 0);
    // The pop removes the latest clause, so value 5 returns. It also restarts reading, as the
    // previous readAll had reached the end.
    EXPECT_EQ(readAll(h), "b:2,a:3,c:4,A:5");
    ASSERT_EQ(cmpdsx_popWhereClause(h, 1), 0);
    EXPECT_EQ(h->whereDepth, 0);
    EXPECT_NE(cmpdsx_popWhereClause(h, 0), 0);   /* nothing left to pop */
    EXPECT_EQ(cmpdsx_hasLogicalNobs(h, 1), 1);
    EXPECT_EQ(readAll(h), "a:1,b:2,a:3,c:4,A:5");
    cmpdsx_close(h);
    // The request has no key column, so the open itself deletes nothing and all three deletions
    // come from the call below.
    h = cmpdsx_openUpdate(&r, &out);
    ASSERT_NE(h, nullptr);
    cmpdsx_varstring key{1, 1, const_cast<char*>("a")};
    EXPECT_EQ(cmpdsx_deleteRecords(h, &key, 0), 0);
    EXPECT_EQ(cmpdsx_getNobsDeleted(h), 3);
    EXPECT_EQ(cmpdsx_getNobs(h), 2);
    cmpdsx_close(h);
    EXPECT_EQ(readTable("stack"), "b:2,c:4");
    // This replaces the table, so it has to follow the last check of its contents.
    cmpdsx_handle* o = cmpdsx_openOutput(&r);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(cmpdsx_deleteRecords(o, &key, 0), 0);   /* an output handle has nothing to delete */
    EXPECT_EQ(cmpdsx_readRecord(o), 1);
    cmpdsx_close(o);
}

}  // namespace
