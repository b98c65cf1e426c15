/*
** Tests of the connection information: whole-key search of connection
** texts, engine classification and connection values from library
** records, and the record of a real open table in WORK.
*/
#include "qovtsconn.h"

#include <string>
#include <vector>

#include "zsqlopt.h"

#include "zproc_test.h"

namespace {

// A null pointer becomes "<null>" instead of an empty string, so a value that was not found cannot
// pass for one that was found empty. The text is cut by its length because values point into a
// longer connection text and carry no NUL of their own.
std::wstring W(const QOVChar* p, int64_t n) { return p == nullptr ? L"<null>" : std::wstring(p, static_cast<size_t>(n)); }

// Gives each test its own pool and a table TRADE opened for output in WORK. Engine tests pair that
// real table with a hand-built library record, so no database has to be reached.
class QovtsConnTest : public ProcTest {
protected:
    QOVPool* pool = nullptr;
    XoTable* table = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"conn test", nullptr);
        ASSERT_NE(pool, nullptr);
        // memberLen counts the five letters of TRADE, while libref and memtype are 8-byte fields
        // padded with blanks and take no length.
        XoOpenBlock ob{};
        std::memcpy(ob.libref, "WORK    ", 8);
        ob.memberLen = 5;
        std::memcpy(ob.member, "TRADE", 5);
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ASSERT_EQ(xoopen(&table, &ob), XO_OK);
    }
    void TearDown() override {
        if (table != nullptr) xoclose(table, 1);
        pool->destroy(pool);
        ProcTest::TearDown();
    }
    // The record borrows conn and path without copying them, so the text passed in must outlive
    // it. Eight bytes are copied from engine, so shorter names must come padded with blanks. A
    // null conn gives length 0, which stands for a library without a connection text.
    XoLibInfo library(const char* engine, const wchar_t* conn) {
        XoLibInfo lib{};
        std::memcpy(lib.libref, "DBLIB   ", 8);
        std::memcpy(lib.engine, engine, 8);
        lib.conn = conn;
        lib.connLen = conn != nullptr ? static_cast<int32_t>(std::wcslen(conn)) : 0;
        lib.path = "/data/lake";
        lib.pathLen = 10;
        return lib;
    }
};

TEST(QovtsKeySearch, MatchesWholeKeysOnly) {
    struct Case {
        const wchar_t* text;
        const wchar_t* key;
        int32_t found;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"SERVER=a; UID=b", L"SERVER", 0, L"a"},
        {L"SERVER=a; UID=b", L"UID", 0, L"b"},
        {L"(SERVER=a; UID= c)", L"UID", 0, L"c"},           /* blanks after '=' skipped, ')' left out */
        {L"XUID=evil; UID=good", L"UID", 0, L"good"},        /* never inside a longer key */
        {L"XUID=evil", L"UID", 1, nullptr},
        {L"DATABASE=d1;DB=d2", L"DB", 0, L"d2"},
        {L"MYPWD=x;PWD = p w ;", L"PWD", 0, L"p w"},         /* blanks before '=', inner blank kept */
        {L"SERVER", L"SERVER", 1, nullptr},                  /* no '=' */
        {L"SERVERX=1", L"SERVER", 1, nullptr},
        {L"UID=", L"UID", 0, L""},
    };
    for (const Case& c : cases) {
        // textLen 0 makes the search measure the text itself and store the length back, which is
        // checked below. valueLen starts at -1, so the empty value of "UID=" passes only if the
        // search really wrote a 0.
        QOVTSKeySearch ks{c.text, 0, nullptr, -1};
        EXPECT_EQ(FindKeyEqualsAttribute(&ks, c.key), c.found) << c.text << " / " << c.key;
        EXPECT_EQ(ks.textLen, static_cast<int32_t>(std::wcslen(c.text)));
        if (c.found == 0) EXPECT_EQ(W(ks.value, ks.valueLen), c.value) << c.text << " / " << c.key;
        else EXPECT_EQ(ks.value, nullptr);
    }
    /* A counted text: nothing past its length is read. */
    const wchar_t* longer = L"UID=abc;PWD=zzz";
    // Seven characters cover just "UID=abc". The value must end there without a ';', and PWD,
    // which begins at offset 8, must not be found although it is present in memory.
    QOVTSKeySearch ks{longer, 7, nullptr, 0};
    EXPECT_EQ(FindKeyEqualsAttribute(&ks, L"UID"), 0);
    EXPECT_EQ(W(ks.value, ks.valueLen), L"abc");
    EXPECT_EQ(FindKeyEqualsAttribute(&ks, L"PWD"), 1);
}

// A library without a connection text still counts as filled: the call returns 1 with engine code
// OTHER and a null conn, and the encoding part is complete.
TEST_F(QovtsConnTest, DirectoryLibraryGivesEngineOtherAndTheEncoding) {
    QOVTSConnectInfo info{};
    info.pool = pool;
    ASSERT_EQ(GetTheQOVTSConnectInfo(table, &info), 1);
    EXPECT_EQ(info.engineCode, QOVTS_ENGINE_OTHER);
    EXPECT_EQ(info.engineFlag, 0);
    EXPECT_EQ(info.conn, nullptr);
    EXPECT_EQ(W(info.libref, info.librefLen), L"WORK");
    EXPECT_EQ(W(info.member, info.memberLen), L"TRADE");
    EXPECT_EQ(info.complete, 1);
    EXPECT_GT(info.encodingNameLen, 0);
    EXPECT_LE(info.encodingNameLen, 12);
    ASSERT_NE(info.clientText, nullptr);
    /* A second call replaces the owned buffers without growing the pool. */
    uint64_t before = pool->size(pool);
    ASSERT_EQ(GetTheQOVTSConnectInfo(table, &info), 1);
    EXPECT_EQ(pool->size(pool), before);

    QOVTSConnectInfo none{};
    EXPECT_EQ(GetTheQOVTSConnectInfo(table, &none), 0);   /* no pool */
    // With the pool now set, the null table alone has to make the call fail.
    none.pool = pool;
    EXPECT_EQ(GetTheQOVTSConnectInfo(nullptr, &none), 0);
    EXPECT_TRUE(anyLineHas("  Please provide a dataPtr"));
    EXPECT_EQ(zmkcstr(table, pool), nullptr);              /* no connection text */
    EXPECT_EQ(zmkcstr(nullptr, pool), nullptr);
    EXPECT_TRUE(anyLineHas("  Please provide a dataPtr and a QOVPool"));
}

TEST_F(QovtsConnTest, EncodingPartTakesTheClientRecordAndTheSessionEncoding) {
    struct Case {
        int32_t clientCode;
        int64_t encoding;
        const wchar_t* name;
        uint8_t multiByte;
    } cases[] = {
        {0, QOV_ENC_LATIN1, L"ISO-8859-1", 0},
        {92, QOV_ENC_LATIN1, L"ISO-8859-1", 1},   /* client code 92 alone makes it multi-byte */
        {0, QOV_ENC_SJIS, L"Shift_JIS", 1},
    };
    const QOVChar client[] = L"analytics desktop";
    for (const Case& c : cases) {
        // 17 is the length of the client text. It lies below the 20-character limit of clientText,
        // so the text is expected back uncut.
        ASSERT_EQ(qovs_session_set_client(session, c.clientCode, client, 17), 0u);
        // The session value is a 64-bit integer, hence the size of 8 bytes, although the record
        // keeps the encoding in 32 bits. Each pass overwrites the value set by the pass before.
        ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_SESSION, QOV_NV_INT64,
                                       &c.encoding, 8, nullptr, nullptr),
                  0u);
        // A new zeroed record for each case, so that no encoding name or multiByte flag of an
        // earlier case can satisfy the checks.
        QOVTSConnectInfo info{};
        info.pool = pool;
        ASSERT_EQ(GetTheQOVTSConnectInfo(table, &info), 1) << c.name;
        EXPECT_EQ(info.clientCode, c.clientCode);
        EXPECT_EQ(W(info.clientText, info.clientTextLen), L"analytics desktop");
        EXPECT_EQ(info.encoding, c.encoding);
        EXPECT_EQ(W(info.encodingName, info.encodingNameLen), c.name);
        EXPECT_EQ(info.multiByte, c.multiByte) << c.name;
    }
    /* A session encoding without a session name fails the encoding part. */
    int64_t kernel = QOV_ENC_KERNEL;
    ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_SESSION, QOV_NV_INT64,
                                   &kernel, 8, nullptr, nullptr),
              0u);
    QOVTSConnectInfo info{};
    info.pool = pool;
    EXPECT_EQ(GetTheQOVTSConnectInfo(table, &info), 0);
    EXPECT_EQ(info.complete, 0);
}

TEST_F(QovtsConnTest, EnginesAreClassifiedByLeadingCharacters) {
    struct Case {
        const char* engine;
        int32_t code;
        uint8_t flag;
        const char* stored;
    };
    // "ASTERX  " still counts as ASTER because the leading characters decide, while "TERADAT ",
    // one letter short of TERADATA, falls to OTHER. The last column is the name the record keeps:
    // the given one, except that HDFS is stored as "YXUHDAT ".
    const Case cases[] = {
        {"HDFS    ", QOVTS_ENGINE_HDAT, 0, "YXUHDAT "}, {"ASTERX  ", QOVTS_ENGINE_ASTER, 0, "ASTERX  "},
        {"TERADATA", QOVTS_ENGINE_TERADATA, 1, "TERADATA"}, {"YXUIOHNA", QOVTS_ENGINE_SAPHANA, 1, "YXUIOHNA"},
        {"WOLK    ", QOVTS_ENGINE_WOLK, 1, "WOLK    "}, {"YXUIOLA ", QOVTS_ENGINE_LASR, 0, "YXUIOLA "},
        {"        ", QOVTS_ENGINE_OTHER, 0, "        "}, {"TERADAT ", QOVTS_ENGINE_OTHER, 0, "TERADAT "},
    };
    for (const Case& c : cases) {
        QOVTSConnectInfo info{};
        info.pool = pool;
        // The cases share a connection text because a database engine without one returns 0, which
        // would hide the classification being tested.
        XoLibInfo lib = library(c.engine, L"SERVER=s");
        EXPECT_EQ(qovtsFillFromLibrary(table, &lib, &info), 1) << c.engine;
        EXPECT_EQ(info.engineCode, c.code) << c.engine;
        EXPECT_EQ(info.engineFlag, c.flag) << c.engine;
        EXPECT_EQ(std::string(info.engineName, 8), c.stored);
    }
}

TEST_F(QovtsConnTest, ConnectionValuesByEngine) {
    QOVTSConnectInfo info{};
    info.pool = pool;
    // XUID comes first, so a search that matched inside longer keys would return "wrong" as the
    // user. The closing parenthesis after drv must be dropped from the driver.
    XoLibInfo lib = library("TERADATA", L"XUID=wrong; SERVER=srv;UID=alice; PWD=pa55; PORT=1025;DRIVER=drv)");
    ASSERT_EQ(qovtsFillFromLibrary(table, &lib, &info), 1);
    EXPECT_EQ(W(info.server, info.serverLen), L"srv");
    EXPECT_EQ(W(info.user, info.userLen), L"alice");
    EXPECT_EQ(W(info.password, info.passwordLen), L"pa55");
    EXPECT_EQ(W(info.port, info.portLen), L"1025");
    EXPECT_EQ(W(info.driver, info.driverLen), L"drv");
    EXPECT_EQ(W(info.database, info.databaseLen), L"alice");   /* no DATABASE: the user */
    // Option 1003 was not given, so it cannot equal the database "alice" and the flag stays 1.
    EXPECT_EQ(info.databaseDiffers, 1);
    // Compares pointers, not characters: the record refers to the library's own text, which
    // therefore has to outlive it.
    EXPECT_EQ(info.conn, lib.conn);
    // The password must show up neither in the output lines nor in the captured journal lines,
    // even though the record holds it.
    EXPECT_FALSE(anyLineHas("pa55"));
    for (const qovt::Line& l : k.captured.lines) EXPECT_EQ(l.text.find(L"pa55"), std::wstring::npos);

    /* Hadoop: DB into the server, replaced by SERVER; the path is stored. */
    QOVTSConnectInfo h{};
    h.pool = pool;
    // DB and DATABASE both occur, so the server must come from the exact key DB.
    XoLibInfo hl = library("HADOOP  ", L"DB=warehouse; DATABASE=d");
    ASSERT_EQ(qovtsFillFromLibrary(table, &hl, &h), 1);
    EXPECT_EQ(W(h.server, h.serverLen), L"warehouse");
    EXPECT_EQ(W(h.path, h.pathLen), L"/data/lake");
    // The record h is used again on purpose: the server has to change from "warehouse" to "node1"
    // instead of keeping the value of the first call.
    XoLibInfo hl2 = library("YXUIOHDP", L"DB=warehouse; SERVER=node1");
    ASSERT_EQ(qovtsFillFromLibrary(table, &hl2, &h), 1);
    EXPECT_EQ(W(h.server, h.serverLen), L"node1");

    /* GREENPLM takes HOST; ORACLE takes PATH and the preserve options. */
    QOVTSConnectInfo g{};
    g.pool = pool;
    XoLibInfo gl = library("GREENPLM", L"HOST=gp1;SERVER=no;DATABASE=db1");
    // 22 is the length of this text. It names the column option alone, so QOVTS_PRESERVE_COL must
    // be set and QOVTS_PRESERVE_TAB must stay clear.
    gl.options = "preserve_col_names=yes";
    gl.optionsLen = 22;
    ASSERT_EQ(qovtsFillFromLibrary(table, &gl, &g), 1);
    EXPECT_EQ(W(g.server, g.serverLen), L"gp1");
    EXPECT_EQ(W(g.database, g.databaseLen), L"db1");
    EXPECT_EQ(g.openFlags & (QOVTS_PRESERVE_TAB | QOVTS_PRESERVE_COL), QOVTS_PRESERVE_COL);

    /* SAPHANA: option 1003 takes the database, the option 20 value its default. */
    QOVTSConnectInfo s{};
    s.pool = pool;
    // No option tables are set up here, so option 1003 falls back to DATABASE. Both are then
    // "hana1", which gives databaseDiffers 0, and option 20 ends at 1024.
    XoLibInfo sl = library("SAPHANA ", L"DATABASE=hana1");
    ASSERT_EQ(qovtsFillFromLibrary(table, &sl, &s), 1);
    EXPECT_EQ(W(s.opt1003, s.opt1003Len), L"hana1");
    EXPECT_EQ(s.databaseDiffers, 0);
    EXPECT_EQ(s.option20, 1024);

    /* A database engine without a connection text is not filled. */
    QOVTSConnectInfo e{};
    e.pool = pool;
    XoLibInfo el = library("ORACLE  ", nullptr);
    EXPECT_EQ(qovtsFillFromLibrary(table, &el, &e), 0);
}

TEST_F(QovtsConnTest, OptionsOfTheDatabaseInterfaceReachTheRecord) {
    /* The open table's database interface with an engine data-set option and a portable one. */
    std::vector<XoOption> dsEngine(80), dsPortable(XO_DATASET_OPTIONS), libEngine(80), libPortable(XO_LIBNAME_OPTIONS);
    // The sets point into the vectors, which must not be resized from here on. Their entries start
    // zeroed and so count as not set, and 80 engine entries leave room for index 48 used below.
    XoOptionSet dsSet{dsEngine.data(), dsPortable.data(), 0, 0};
    XoOptionSet libSet{libEngine.data(), libPortable.data(), 0, 0};
    XoDsOpenRec ds{};
    ds.options = &dsSet;
    XoLibRec lr{};
    lr.options = &libSet;
    XoDbiRec dbi{};
    dbi.pool = pool;
    dbi.dsOpen = &ds;
    dbi.lib = &lr;
    ZsqlTextValue schema{7, 0, "SCHEMA1"};
    ZsqlTextValue yes{3, 0, "yes"};
    int32_t twenty = 55;
    // Stores the pointer only, so the ZsqlTextValue has to live as long as the option table is in
    // use.
    auto setText = [](XoOption& e, ZsqlTextValue* v) {
        e.type = ZSQLOPT_T_TEXT;
        e.category = 1;
        e.set = e.userSet = 1;
        e.value = v;
    };
    setText(dsEngine[1], &schema);        /* ORACLE: code 1003 of a data-set request */
    setText(libEngine[48], &yes);
    // Here set is 1 while userSet stays 0, and the value 55 is still expected in the record.
    dsPortable[20].type = ZSQLOPT_T_INT;
    dsPortable[20].set = 1;
    dsPortable[20].value = &twenty;
    XoDbiRec* saved = table->dbi;
    // The table borrows a local record for the length of the test. The saved pointer goes back at
    // the end, before TearDown closes the table.
    table->dbi = &dbi;

    QOVTSConnectInfo o{};
    o.pool = pool;
    // Without DATABASE the user SCHEMA1 serves as the database. It equals option 1003, so
    // databaseDiffers is expected to be 0.
    XoLibInfo ol = library("ORACLE  ", L"PATH=orcl; UID=SCHEMA1");
    ASSERT_EQ(qovtsFillFromLibrary(table, &ol, &o), 1);
    EXPECT_EQ(W(o.opt1003, o.opt1003Len), L"SCHEMA1");
    EXPECT_EQ(W(o.server, o.serverLen), L"orcl");
    EXPECT_EQ(o.databaseDiffers, 0);          /* the database is the user, equal to option 1003 */

    QOVTSConnectInfo s{};
    s.pool = pool;
    // The same option tables are read for another engine: the data-set option gives 55 in place of
    // the default 1024, and the lower-case "yes" counts as beginning with Y.
    XoLibInfo sl = library("SAPHANA ", L"DATABASE=hana1");
    ASSERT_EQ(qovtsFillFromLibrary(table, &sl, &s), 1);
    EXPECT_EQ(s.option20, 55);
    EXPECT_EQ(s.engineOption48, 1);
    table->dbi = saved;
}

}  // namespace
