/*
** Tests of the compiled-model store: rows of records at and around 1024
** bytes, trailing blanks of plain and scrambled records, several records
** per key, broken records, model deletion, whole-table reads, element
** writers (escaping, missing values), the header record and golden rows.
*/
#include "cmpxml.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mlutils.h"
#include "qovimage.h"
#include "support/zproc_test.h"
#include "zscode.h"

namespace {

// Tests write models through the store's public calls and check them from three sides: logical
// records read back by the store, raw rows read by the table access underneath, and the XML text
// still held by an open handle. The fixture's writeModel, readModel and rows each open and close
// their own handle, so a test can write a table, damage its rows and read it again in turn. Tests
// with scrambled records call setKeys first, as those need the key setting.
cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(strlen(s)), s}; }

// One raw table row. The fields are grouped by kind and not by column order, so the initialiser in
// rows() must follow this order. The value keeps all 1024 bytes, padding included, because the
// tests measure where the text ends.
struct Row {
    std::string key, owner, type, name, value;
    double seq, cont, nvalue, encoded;
};

class Cmpxml : public ProcTest {
protected:
    // The base set-up runs first because the anchors bound here come from the session that s()
    // returns.
    void SetUp() override {
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
    }
    // The binding is cleared after the base tear-down so that no anchor of a finished session
    // stays bound for the next test.
    void TearDown() override {
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    /* Write records (type, text, scrambled) of model into table. */
    void writeModel(const char* table, const char* model, const std::vector<std::pair<std::string, bool>>& recs,
                    const char* prefix = "T") {
        cmpxml_vstring t = vs(table), m = vs(model), pfx = vs(prefix);
        // The 9 is a marker: the later check for 0 passes only if the open really stored its code.
        int32_t out = 9;
        cmpxml_handle* h = cmpxml_output_prefix(&t, &m, &pfx, &out);
        // An ASSERT leaves only this helper, not the test that called it, so the test goes on to
        // its own checks.
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(out, 0);
        for (const auto& r : recs) {
            cmpxml_resetRecord(h);
            ASSERT_EQ(cmpxml_setOwner(h, "METHOD", -1), 0);
            ASSERT_EQ(cmpxml_setType(h, "Source", -1), 0);
            cmpxml_insertReset(h);
            ASSERT_EQ(cmpxml_setXmlBuffer(h, r.first.data(), static_cast<int32_t>(r.first.size())), 0);
            ASSERT_EQ(r.second ? cmpxml_writeRecordEncoded(h) : cmpxml_writeRecord(h), 0);
        }
        cmpxml_cleanup(h);
    }
    /* Every logical record of the model (or of the whole table with prefix "P"). */
    std::vector<std::string> readModel(const char* table, const char* model, const char* prefix = "T",
                                       int32_t* last = nullptr, std::vector<int32_t>* encoded = nullptr) {
        cmpxml_vstring t = vs(table), m = vs(model), pfx = vs(prefix);
        int32_t out = 9;
        std::vector<std::string> recs;
        cmpxml_handle* h = cmpxml_input_prefix(&t, &m, &pfx, nullptr, &out);
        if (h == nullptr) {
            // When the open fails, last receives the open code and the list is empty; otherwise
            // last receives the read code that ended the loop. A caller tells a normal end from a
            // refused record by comparing it with XO_S_EOF.
            if (last != nullptr) *last = out;
            return recs;
        }
        int32_t rc;
        while ((rc = cmpxml_readRecord(h)) == 0) {
            const cmpxml_text* x = cmpxml_getXmlData(h);
            // The bytes are copied at once by their counted length, since the text belongs to the
            // handle, is refilled by the next read and goes with the cleanup.
            recs.emplace_back(x->text, static_cast<size_t>(x->length));
            if (encoded != nullptr) encoded->push_back(cmpxml_isRecordEncoded(h));
        }
        if (last != nullptr) *last = rc;
        cmpxml_cleanup(h);
        return recs;
    }
    /* The raw rows of a table, in order. */
    std::vector<Row> rows(const char* table) {
        // Reads the table without the store's record logic, so that cutting, padding and numbering
        // can be seen row by row.
        cmpdsx_request r;
        cmpdsx_initRequest(&r);
        EXPECT_EQ(cmpdsx_setDSName(&r, table, -1), 0);
        // With all columns requested, the column numbers used below match the order of
        // CmpxmlColumn, for example 2 for the sequence and 9 for the value.
        r.allColumns = 1;
        int32_t out = 0;
        std::vector<Row> v;
        cmpdsx_handle* d = cmpdsx_openReadOnly(&r, &out, nullptr);
        if (d == nullptr) return v;
        auto text = [&](int c) {
            cmpdsx_varstring s;
            cmpdsx_getVarstringAddr(d, c, &s);
            return std::string(s.text, static_cast<size_t>(s.length));
        };
        auto num = [&](int c) {
            double x;
            memcpy(&x, cmpdsx_getAddr(d, c), 8);
            return x;
        };
        while (cmpdsx_readRecord(d) == 0) {
            // The value is taken at its full width of 1024 and not through text(), so that the
            // blanks behind the last piece can be checked too.
            Row w{text(0), text(1), text(3), text(5), std::string(static_cast<const char*>(cmpdsx_getAddr(d, 9)), 1024),
                  num(2), num(6), num(7), num(8)};
            v.push_back(w);
        }
        cmpdsx_close(d);
        return v;
    }
    void setKeys() {
        const wchar_t* v = L"4292870399:65537:1475213633";
        ASSERT_EQ(k.h->qovNameValueSet(k.h, CMPXML_KEYS_SETTING, static_cast<int64_t>(wcslen(CMPXML_KEYS_SETTING)),
                                       QOV_NV_SET, QOV_NV_TEXT, v, static_cast<int64_t>(wcslen(v) * sizeof(wchar_t)),
                                       nullptr, nullptr),
                  0u);
    }
};

TEST_F(Cmpxml, RecordsAreCutIntoRowsOf1024Bytes) {
    // The sizes sit on both sides of the row limit: 1024 fills one row, 1025 gives 1024 + 1, and
    // 1500 gives 1024 + 476. That makes 1 + 2 + 2 = 5 rows.
    const std::string exact(1024, 'a'), over = std::string(1024, 'b') + "c", big(1500, 'd');
    writeModel("work.models", "bondpv", {{exact, false}, {over, false}, {big, false}});
    std::vector<Row> r = rows("work.models");
    ASSERT_EQ(r.size(), 5u);
    struct Want {
        // The sequence runs on across the records of a model. Continue is 0 for a record that fits
        // one row, and 1 then 2 for the first and last row of a record cut in two.
        double seq, cont;
        size_t used;
    } want[] = {{0, 0, 1024}, {1, 1, 1024}, {2, 2, 1}, {3, 1, 1024}, {4, 2, 476}};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].key, "T.BONDPV") << i;
        EXPECT_EQ(r[i].owner, "METHOD");
        EXPECT_EQ(r[i].seq, want[i].seq) << i;
        EXPECT_EQ(r[i].cont, want[i].cont) << i;
        // A plain record leaves the Encoded column missing, which reads as NaN and therefore
        // cannot be compared with ==.
        EXPECT_TRUE(std::isnan(r[i].encoded));
        EXPECT_EQ(r[i].value.find_last_not_of(' ') + 1, want[i].used) << i;
    }
    EXPECT_EQ(r[2].value.substr(0, 1), "c");
    EXPECT_EQ(r[2].value.substr(1), std::string(1023, ' '));
    EXPECT_EQ(readModel("work.models", "bondpv"), (std::vector<std::string>{exact, over, big}));
}

TEST_F(Cmpxml, PlainRecordsLoseTrailingBlanksScrambledOnesKeepTheirLength) {
    setKeys();
    // The text is 27 bytes of XML and three blanks. Stored plain, those blanks look like column
    // padding, so 27 bytes come back; stored scrambled, all 30 do.
    const std::string blanks = "<S n=\"x\"><![CDATA[ab]]></S>   ";
    const std::string longer = std::string(2000, 'q') + "  ";
    writeModel("work.m2", "m", {{blanks, false}, {blanks, true}, {longer, true}});
    std::vector<int32_t> enc;
    int32_t last = 0;
    std::vector<std::string> got = readModel("work.m2", "m", "T", &last, &enc);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], blanks.substr(0, blanks.size() - 3));
    EXPECT_EQ(got[1], blanks);
    EXPECT_EQ(got[2], longer);
    EXPECT_EQ(enc, (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(last, XO_S_EOF);
    /* The rows of a scrambled record carry its scrambled length, not its text. */
    std::vector<Row> r = rows("work.m2");
    ASSERT_GE(r.size(), 2u);
    // Row 1 is the first row of the second record, because the plain record before it fits in row
    // 0.
    EXPECT_EQ(r[1].encoded, zscodeScrambledLength(static_cast<int32_t>(blanks.size())));
    EXPECT_EQ(r[1].value.find("CDATA"), std::string::npos);
}

TEST_F(Cmpxml, KeysSequencesAndBrokenRecords) {
    // The second record takes three rows (1024 + 1024 + 952), yet a model read counts it as one
    // record.
    writeModel("work.m3", "one", {{"<N n=\"a\">1</N>", false}, {std::string(3000, 'z'), false}});
    writeModel("work.m3", "two", {{"<N n=\"b\">2</N>", false}});
    EXPECT_EQ(readModel("work.m3", "one").size(), 2u);
    EXPECT_EQ(readModel("work.m3", "two").size(), 1u);
    EXPECT_EQ(readModel("work.m3", "", "P").size(), 3u);   /* every key */
    /* Rewriting a model replaces its rows. */
    writeModel("work.m3", "one", {{"<N n=\"a\">3</N>", false}});
    EXPECT_EQ(readModel("work.m3", "one"), (std::vector<std::string>{"<N n=\"a\">3</N>"}));

    /* A row of another key inside a continued record, and a sequence that does not rise. */
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    ASSERT_EQ(cmpdsx_setDSName(&r, "work.broken", -1), 0);
    r.allColumns = 1;
    writeModel("work.broken", "a", {{std::string(1500, 'x'), false}, {"<N>1</N>", false}});
    // The 1500 bytes give rows 0 and 1 and the short record gives row 2, with sequences 0, 1 and
    // 2. The damage table refers to these row numbers.
    std::vector<Row> rs = rows("work.broken");
    ASSERT_EQ(rs.size(), 3u);
    // A text replaces the key column; with a null text, num is stored in a numeric column instead.
    // Sequence 0 in row 2 fails to rise between two records, and -5 in row 1 fails to rise inside
    // one.
    struct Damage {
        int row;
        int col;
        const char* text;
        double num;
    } damage[] = {{1, 0, "T.OTHER", 0}, {2, 2, nullptr, 0}, {1, 2, nullptr, -5}};
    for (const Damage& d : damage) {
        // The model is written afresh for each case, so each read meets exactly one damaged row.
        writeModel("work.broken", "a", {{std::string(1500, 'x'), false}, {"<N>1</N>", false}});
        cmpdsx_request u = r;
        int32_t out = 0;
        cmpdsx_handle* h = cmpdsx_openUpdate(&u, &out);
        ASSERT_NE(h, nullptr);
        // Reads up to and including the damaged row, since the update applies to the row read
        // last.
        for (int i = 0; i <= d.row; ++i) ASSERT_EQ(cmpdsx_readRecord(h), 0);
        if (d.text != nullptr) {
            // The key is a fixed column of 65 bytes padded with blanks, so it is blanked first;
            // otherwise the tail of a longer old key could remain.
            memset(cmpdsx_getAddr(h, d.col), ' ', 65);
            memcpy(cmpdsx_getAddr(h, d.col), d.text, strlen(d.text));
        } else {
            memcpy(cmpdsx_getAddr(h, d.col), &d.num, 8);
        }
        ASSERT_EQ(cmpdsx_updateRecord(h), 0);
        cmpdsx_close(h);
        // Messages of earlier cases are still counted, so the check looks for exactly one more
        // than before.
        size_t before = messages(167, 501).size();
        int32_t last = 0;
        // The prefix "P" reads the whole table, so the row now keyed T.OTHER also reaches the
        // reader in the middle of the record.
        readModel("work.broken", "", "P", &last);
        EXPECT_EQ(last, -1) << d.row << "/" << d.col;
        EXPECT_EQ(messages(167, 501).size(), before + 1);
    }
}

TEST_F(Cmpxml, DeletingModelsTakesTheTableWithTheLast) {
    // The models are stored under "M" because cmpxml_deleteModel takes no prefix and works on the
    // default one; keys written with this fixture's usual "T" would not match.
    writeModel("work.m4", "a", {{"<N>1</N>", false}}, "M");
    writeModel("work.m4", "b", {{"<N>2</N>", false}, {"<N>3</N>", false}}, "M");
    cmpxml_vstring t = vs("work.m4"), a = vs("a"), b = vs("b"), c = vs("c");
    EXPECT_EQ(cmpxml_deleteModel(&t, &c), 0);
    // The result counts rows, not models: both short records of b take one row each, which gives
    // 2.
    EXPECT_EQ(cmpxml_deleteModel(&t, &b), 2);
    EXPECT_EQ(rows("work.m4").size(), 1u);
    EXPECT_EQ(cmpdsx_exists("work.m4", -1), 1);
    // Removing the last model still counts its row, and the table itself is gone afterwards.
    EXPECT_EQ(cmpxml_deleteModel(&t, &a), 1);
    EXPECT_EQ(cmpdsx_exists("work.m4", -1), 0);
    cmpxml_vstring n = vs("work.fresh");
    EXPECT_EQ(cmpxml_deleteModel(&n, &a), 0);   /* an update open creates the table */
    EXPECT_EQ(cmpdsx_exists("work.fresh", -1), 1);
}

TEST_F(Cmpxml, KeysFromThreeLevelNamesAndKeysThatDoNotFit) {
    cmpxml_vstring t = vs("work.m5.Special"), m = vs("ignored"), pfx = vs("T");
    int32_t out = 9;
    cmpxml_handle* h = cmpxml_output_prefix(&t, &m, &pfx, &out);
    ASSERT_NE(h, nullptr);
    // The third level of the table name wins over the model argument. The handle keeps the case as
    // given, while the stored row carries the key in upper case.
    EXPECT_EQ(std::string(h->modelKey.text, static_cast<size_t>(h->modelKey.length)), "T.Special");
    cmpxml_resetRecord(h);
    cmpxml_insertReset(h);
    ASSERT_EQ(cmpxml_insertNumber(h, "v", 7), 0);
    ASSERT_EQ(cmpxml_writeRecord(h), 0);
    cmpxml_cleanup(h);
    EXPECT_EQ(rows("work.m5")[0].key, "T.SPECIAL");
    cmpxml_vstring none = vs("work.m5");
    // With neither a model nor a third level, the key falls back to "M.MODEL".
    h = cmpxml_replace(&none, &out);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->modelKey.text), "M.MODEL");
    cmpxml_cleanup(h);
    std::string long64(63, 'k'), long65(64, 'k');
    // With "T." in front, 63 characters make 65 bytes and just fit the key column, while 64 make
    // 66 and the open is refused.
    cmpxml_vstring ok = vs(long64.c_str()), bad = vs(long65.c_str());
    h = cmpxml_output_prefix(&none, &ok, &pfx, &out);   /* "T." + 63 = 65 bytes */
    ASSERT_NE(h, nullptr);
    cmpxml_cleanup(h);
    // Cleared because the earlier opens used the same variable; the failure code must come from
    // the next call.
    out = 0;
    EXPECT_EQ(cmpxml_output_prefix(&none, &bad, &pfx, &out), nullptr);
    EXPECT_EQ(out, CMPDSX_OPEN_FAILED);
}

TEST_F(Cmpxml, TheHandleNamesItsTableKeyAndRecordCount) {
    writeModel("work.m7", "first", {{"<N>1</N>", false}, {"<N>2</N>", false}});
    cmpxml_vstring t = vs("work.m7.Special"), m = vs("ignored"), pfx = vs("T");
    int32_t out = 9;
    cmpxml_handle* h = cmpxml_output_prefix(&t, &m, &pfx, &out);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cmpxml_getDsxHandle(h), h->dsx);
    EXPECT_EQ(std::string(cmpxml_getLibname(h), 8), "work    "); /* as the name gave it, blank-padded */
    const int16_t* member = cmpxml_getDatasetName(h);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(member + 1), static_cast<size_t>(*member)), "m7");
    EXPECT_EQ(std::string(cmpxml_getDatasetType(h), 8), "ZAVMODEL");
    const cmpdsx_varstring* key = cmpxml_getKey(h);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key->text, static_cast<size_t>(key->length)), "T.Special"); /* upper-cased in the rows */
    // The count covers the whole table and not the open key: both rows belong to the model
    // "first", and nothing has been written under the new key.
    EXPECT_EQ(cmpxml_getNobs(h), 2);
    cmpxml_cleanup(h);
    // The unary plus turns each lambda into a plain function pointer, so that the list has a
    // single element type. All four getters must answer a null handle with null.
    for (auto* get : {+[](const cmpxml_handle* x) { return static_cast<const void*>(cmpxml_getKey(x)); },
                      +[](const cmpxml_handle* x) { return static_cast<const void*>(cmpxml_getDatasetName(x)); },
                      +[](const cmpxml_handle* x) { return static_cast<const void*>(cmpxml_getLibname(x)); },
                      +[](const cmpxml_handle* x) { return static_cast<const void*>(cmpxml_getDatasetType(x)); }})
        EXPECT_EQ(get(nullptr), nullptr);
}

TEST_F(Cmpxml, ElementWritersEscapeAndReadBackUnchanged) {
    cmpxml_vstring t = vs("work.m6"), m = vs("w");
    cmpxml_handle* h = cmpxml_output(&t, &m, nullptr);
    ASSERT_NE(h, nullptr);
    cmpxml_insertReset(h);
    double special;
    uint64_t bits = 0xFFFFFD0000000000ull;
    // The value is built from its bits because it is a NaN whose payload tells it from the
    // standard missing value, and a NaN cannot be checked with ==. The end of the test compares
    // bits for the same reason.
    memcpy(&special, &bits, 8);
    double std_missing = ml_missing_value();
    const double dl[] = {0.1, -2.5e300};
    const int64_t nl[] = {3, -4};
    // A "]]>" inside the text would close the CDATA section early, so the writer ends the section
    // after "]]" and starts a new one with ">". The name is an attribute and gets entities
    // instead.
    ASSERT_EQ(cmpxml_insertString(h, "a\"<&b", "x]]>y]]>", -1), 0);
    ASSERT_EQ(cmpxml_insertDouble(h, "m", std_missing), 0);
    ASSERT_EQ(cmpxml_insertDouble(h, "s", special), 0);
    ASSERT_EQ(cmpxml_insertDouble(h, "d", 0.1), 0);
    /* plain notation while it fits 32 columns; an infinity is no number and is written missing */
    ASSERT_EQ(cmpxml_insertDouble(h, "big", 1e31), 0);
    ASSERT_EQ(cmpxml_insertDouble(h, "inf", HUGE_VAL), 0);
    // A non-zero flag is written as 1, whatever its value; the zero flag of the next call leaves
    // no element at all.
    ASSERT_EQ(cmpxml_insertBoolean(h, "t", 5), 0);
    ASSERT_EQ(cmpxml_insertBoolean(h, "f", 0), 0);
    // The list writers return the number of values written, here 2. A count of 0 returns 0 and
    // leaves no empty list in the text.
    ASSERT_EQ(cmpxml_insertDoubleList(h, "DL", dl, 2), 2);
    ASSERT_EQ(cmpxml_insertNumberList(h, "NL", nl, 2), 2);
    EXPECT_EQ(cmpxml_insertDoubleList(h, "none", dl, 0), 0);
    const cmpxml_text* x = cmpxml_getXmlData(h);
    // Copied before the cleanup, because the parser below still needs the text after the handle is
    // gone.
    std::string text(x->text, static_cast<size_t>(x->length));
    EXPECT_EQ(text,
              "<S n=\"a&quot;&lt;&amp;b\"><![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]></S>"
              "<N n=\"m\">.</N><N n=\"s\">.3</N><N n=\"d\">0.1</N>"
              "<N n=\"big\">10000000000000000000000000000000</N><N n=\"inf\">.</N><N n=\"t\">1</N>"
              "<L n=\"DL\"><N n=\"Value\">0.1</N><N n=\"Value\">-2.5e+300</N></L>"
              "<L n=\"NL\"><N n=\"InitValPos\">3</N><N n=\"InitValPos\">-4</N></L>");
    cmpxml_cleanup(h);
    MapList* ml = ml_create(k.h->qovPoolCreate(k.h, nullptr, L"R", nullptr));
    ASSERT_EQ(xml_to_ml(text.c_str(), static_cast<int64_t>(text.size()), ml), ml);
    const char* s = nullptr;
    mlread_string(ml, "a\"<&b", &s, nullptr);
    EXPECT_STREQ(s, "x]]>y]]>");
    double d = 0;
    mlread_double(ml, "d", &d, 0);
    EXPECT_EQ(d, 0.1);
    mlread_double(ml, "big", &d, 0);
    EXPECT_EQ(d, 1e31);
    /* the special missing value comes back with its bits, not as the number 0.3 */
    const double back = e_get_dvalue(ml_get_entry_by_key(ml, "s"));
    uint64_t backBits = 0;
    memcpy(&backBits, &back, 8);
    EXPECT_EQ(backBits, bits);
    auto* dlist = static_cast<MapList*>(e_get_value(ml_get_entry_by_key(ml, "DL")));
    // The list is a nested MapList with indexes from 0, so index 1 is the second value, written as
    // -2.5e+300.
    EXPECT_EQ(e_get_dvalue(ml_get_entry_by_index(dlist, 1)), -2.5e300);
    // The map lives in the pool created for it, so destroying that pool ends the map and the
    // values read from it.
    ml_get_poolh(ml)->destroy(ml_get_poolh(ml));
}

TEST_F(Cmpxml, TableNamesWithTheirLibraryPath) {
    cmpxml_vstring t = vs("work.m8"), m = vs("p");
    cmpxml_handle* h = cmpxml_output(&t, &m, nullptr);
    ASSERT_NE(h, nullptr);
    cmpxml_insertReset(h);
    // The library part is looked up and written in upper case, while the full name stays as given.
    // An unassigned library leaves only the full name, and a blank or null name adds nothing, not
    // even an empty list.
    ASSERT_EQ(cmpxml_insertDatasetAndPath(h, "work.prices", "Out"), 0);
    ASSERT_EQ(cmpxml_insertDatasetAndPath(h, "nolib.prices", "Other"), 0);
    ASSERT_EQ(cmpxml_insertDatasetAndPath(h, "   ", "Blank"), 0);
    ASSERT_EQ(cmpxml_insertDatasetAndPath(h, nullptr, "Null"), 0);
    const cmpxml_text* x = cmpxml_getXmlData(h);
    EXPECT_EQ(std::string(x->text, static_cast<size_t>(x->length)),
              "<L n=\"Out\"><S n=\"Fullname\"><![CDATA[work.prices]]></S><S n=\"Libname\"><![CDATA[WORK]]></S>"
              "<S n=\"Path\"><![CDATA[" + work() + "]]></S></L>"
              "<L n=\"Other\"><S n=\"Fullname\"><![CDATA[nolib.prices]]></S></L>");
    cmpxml_cleanup(h);
}

TEST_F(Cmpxml, HeaderRecordGoldenBytes) {
    // The fixed clock makes the bytes repeatable. Its milliseconds give 1798351200 seconds since
    // 1970; adding the 315619200 seconds from 1960 to 1970 gives the expected 2113970400.
    qovs_set_clock([]() -> int64_t { return 1798351200000; }); /* 2026-12-27 06:00:00 UTC */
    cmpxml_vstring t = vs("work.m7"), m = vs("bondpv"), pfx = vs("T"), label = vs("Bond PV"), pkg = vs("Rates");
    cmpxml_handle* h = cmpxml_output_prefix(&t, &m, &pfx, nullptr);
    ASSERT_NE(h, nullptr);
    double dt = 0;
    // The callback runs before the header list is closed, so its element is the last one inside
    // the list. It captures nothing, as it must convert to a plain function pointer, and gets its
    // data through ctx.
    auto extra = [](void* ctx, cmpxml_handle* hh) { cmpxml_insertNumber(hh, "Blocks", *static_cast<int*>(ctx)); };
    int blocks = 2;
    // This call stores the record itself, so no cmpxml_writeRecord follows. The null group adds no
    // element, and the label also goes into the Name column.
    ASSERT_EQ(cmpxml_writeHeader(h, "PRICE", &label, &pkg, nullptr, 1, &dt, &blocks, extra), 0);
    cmpxml_cleanup(h);
    // The clock is put back so that later tests do not run at the fixed time.
    qovs_set_clock(nullptr);
    std::vector<Row> r = rows("work.m7");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].owner, "CMP");
    EXPECT_EQ(r[0].type, "Header");
    EXPECT_EQ(r[0].name, "Bond PV");
    EXPECT_EQ(r[0].seq, 0);
    std::string value = r[0].value.substr(0, r[0].value.find_last_not_of(' ') + 1);
    EXPECT_EQ(dt, 2113970400.0);   /* seconds since 1960 */
    EXPECT_EQ(value, "<L n=\"Header\"><S n=\"Version\"><![CDATA[1.1]]></S><N n=\"Datetime\">2113970400</N>"
                         "<S n=\"DatetimeStr\"><![CDATA[27DEC26:06:00:00]]></S>"
                         "<S n=\"SubType\"><![CDATA[PRICE]]></S><S n=\"Label\"><![CDATA[Bond PV]]></S>"
                         "<N n=\"Obfuscate\">1</N><S n=\"Package\"><![CDATA[Rates]]></S><N n=\"Blocks\">2</N></L>");
}

/* Mutated rows of a stored model: every read ends with a record or a status. Each round damages most rows
   of a fresh model of twelve records (continued, encoded and plain ones), one column of a row at a time; the
   share of damaged rows changes from round to round, so that reads stop at the first row as well as late. */
TEST_F(Cmpxml, MutatedRowsGiveStatusesNeverCrashes) {
    setKeys();
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 rng(7);
    cmpdsx_request r;
    cmpdsx_initRequest(&r);
    ASSERT_EQ(cmpdsx_setDSName(&r, "work.fz", -1), 0);
    r.allColumns = 1;
    int64_t mutated = 0, clean = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t damageIn16 = 1u << (round % 5);   /* 1, 2, 4, 8 or 16 rows in 16 */
        std::vector<std::pair<std::string, bool>> recs;
        for (int i = 0; i < 12; ++i) {
            switch ((round + i) % 4) {
            // Long records have 2100 to 2999 bytes, which is three rows when plain. The four kinds
            // repeat every four records, so the long ones of a round share one parity of i: all
            // scrambled in odd rounds, all plain in even ones.
            case 0: recs.emplace_back(std::string(2100 + static_cast<size_t>(rng() % 900), 'x'), (i & 1) != 0); break;
            case 1: recs.emplace_back("<N n=\"a\">" + std::to_string(i) + "</N>", false); break;
            case 2: recs.emplace_back("<S n=\"q\"><![CDATA[" + std::string(rng() % 40, 'q') + "]]></S>", true); break;
            default: recs.emplace_back(std::string(1024, 'y'), false); break;
            }
        }
        writeModel("work.fz", "a", recs);
        int32_t out = 0;
        cmpdsx_handle* h = cmpdsx_openUpdate(&r, &out);
        ASSERT_NE(h, nullptr);
        int64_t rowsInTable = 0;
        while (cmpdsx_readRecord(h) == 0) {
            ++rowsInTable;
            // A row is spared when the draw from 0 to 15 reaches the limit, so 1 damages about one
            // row in 16 and 16 damages each row.
            if (rng() % 16 >= damageIn16) continue;
            int col = static_cast<int>(rng() % 10);
            // Columns 2, 6, 7 and 8 hold doubles and get a whole new number; the others hold text
            // and get one random byte among their first eight.
            if (col == 2 || (col >= 6 && col <= 8)) {
                const double nums[] = {-1, 0, 1, 2, 3, 1e9, -1e18, 1023, 1025, NAN};
                memcpy(cmpdsx_getAddr(h, col), &nums[rng() % 10], 8);
            } else {
                char* p = static_cast<char*>(cmpdsx_getAddr(h, col));
                p[rng() % 8] = static_cast<char>(rng());
            }
            cmpdsx_updateRecord(h);
            ++mutated;
        }
        cmpdsx_close(h);
        int32_t last = 0;
        std::vector<std::string> got = readModel("work.fz", "", "P", &last);
        // A read may end in three ways: at the end of the table, or with status -1 or 1. Records
        // returned before a refusal still count towards the row limit checked below.
        EXPECT_TRUE(last == XO_S_EOF || last == -1 || last == 1) << last;
        (last == XO_S_EOF ? clean : refused) += 1;
        /* A damaged Continue may split a record, never into more records than the table has rows. */
        EXPECT_LE(static_cast<int64_t>(got.size()), rowsInTable);
    }
    // With three rows per long record a round has 18 rows, or 5,400 in 300 rounds. The shares
    // average 31/80, which gives about 2,090 damaged rows, so the floor shows that the damage
    // really took place.
    EXPECT_GE(mutated, 2000);
    EXPECT_GT(refused, 0);   /* the damage is seen, not read past */
    std::printf("mutated rows %lld, reads ending clean %lld, refused %lld\n", static_cast<long long>(mutated),
                static_cast<long long>(clean), static_cast<long long>(refused));
}

}  // namespace
