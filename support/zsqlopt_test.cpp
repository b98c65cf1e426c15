/*
** Tests of the database option queries over a database-interface record
** laid out as the host lays it out, on the real supervisor (debug and log
** lines, system options).
*/
#include "zsqlopt.h"

#include <vector>

#include "zproc_test.h"

namespace {

/* An open table with a database interface: option arrays of the sizes the engine table gives. */
struct FakeDbTable {
    XoTable table{};
    XoDbiRec dbi{};
    XoDsOpenRec ds{};
    XoLibRec lib{};
    XoOptionSet dsSet{};
    XoOptionSet libSet{};
    std::vector<XoOption> libPortable = std::vector<XoOption>(XO_LIBNAME_OPTIONS);
    std::vector<XoOption> libEngine = std::vector<XoOption>(80);
    std::vector<XoOption> dsPortable = std::vector<XoOption>(XO_DATASET_OPTIONS);
    std::vector<XoOption> dsEngine = std::vector<XoOption>(80);
    std::vector<ZsqlTextValue> texts = std::vector<ZsqlTextValue>(32);
    std::vector<int32_t> ints = std::vector<int32_t>(32);
    int used = 0;

    explicit FakeDbTable(QOVPool* pool) {
        table.dbi = &dbi;
        dbi.pool = pool;
        dbi.dsOpen = &ds;
        dbi.lib = &lib;
        ds.options = &dsSet;
        lib.options = &libSet;
        dsSet.engine = dsEngine.data();
        dsSet.portable = dsPortable.data();
        libSet.engine = libEngine.data();
        libSet.portable = libPortable.data();
    }
    XoOption& text(XoOption& e, const char* value, bool byUser, const char* alias = "OPT") {
        ZsqlTextValue& v = texts[used++];
        v.length = static_cast<int32_t>(std::strlen(value));
        v.text = value;
        e.aliasCount = 1;
        e.aliases[0] = alias;
        e.category = 1;
        e.type = ZSQLOPT_T_TEXT;
        e.set = 1;
        e.userSet = byUser ? 1 : 0;
        e.value = &v;
        return e;
    }
    XoOption& integer(XoOption& e, int32_t value, bool byUser) {
        int32_t& v = ints[used++];
        v = value;
        e.aliasCount = 1;
        e.aliases[0] = "N";
        e.category = 1;
        e.type = ZSQLOPT_T_INT;
        e.set = 1;
        e.userSet = byUser ? 1 : 0;
        e.value = &v;
        return e;
    }
};

const char kTeradata[8] = {'T', 'E', 'R', 'A', 'D', 'A', 'T', 'A'};
const char kOracle[8] = {'O', 'R', 'A', 'C', 'L', 'E', ' ', ' '};
const char kDb2[8] = {'D', 'B', '2', ' ', ' ', ' ', ' ', ' '};
const char kOther[8] = {'M', 'Y', 'S', 'Q', 'L', ' ', ' ', ' '};

class ZsqlOptTest : public ProcTest {
protected:
    QOVPool* pool = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"zsqlopt test", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        pool->destroy(pool);
        ProcTest::TearDown();
    }
    bool debugHas(const std::string& what) {
        for (const std::string& l : lines(3))
            if (l.find(what) != std::string::npos) return true;
        return false;
    }
    std::string logText() {
        std::string all;
        for (const std::string& l : lines(1)) all += l + "\n";
        return all;
    }
};

TEST_F(ZsqlOptTest, GenericCodesMapThroughTheEngineRow) {
    FakeDbTable f(pool);
    f.integer(f.libEngine[18], 77, true);     /* TERADATA's option of code 1005 */
    f.integer(f.dsEngine[3], 5, false);       /* TERADATA's option of code 1007 */
    XoOption* e = nullptr;
    EXPECT_EQ(zsqloptionEngine(&f.table, kTeradata, ZSQLOPT_LIB | ZSQLOPT_ENGINE | 1005, &e), ZSQLOPT_BYUSER);
    ASSERT_EQ(e, &f.libEngine[18]);
    EXPECT_EQ(zsqloptionEngine(&f.table, kTeradata, ZSQLOPT_DSO | ZSQLOPT_ENGINE | 1007, &e), ZSQLOPT_DEFAULT);
    EXPECT_EQ(e, &f.dsEngine[3]);
    /* Only set by default: the user-set bit refuses it. */
    EXPECT_EQ(zsqloptionEngine(&f.table, kTeradata, ZSQLOPT_DSO | ZSQLOPT_ENGINE | ZSQLOPT_USERSET | 1007, &e),
              ZSQLOPT_NONE);
    EXPECT_EQ(e, nullptr);

    /* 1005 on another engine: not supported, and the host records are never read. */
    XoTable bare{};
    EXPECT_EQ(zsqloptionEngine(&bare, kOracle, ZSQLOPT_LIB | ZSQLOPT_ENGINE | 1005, &e), ZSQLOPT_NONE);
    EXPECT_TRUE(debugHas("zsqlopt - option 1005 not supported for LIBNAME "));
    EXPECT_FALSE(debugHas("DBIXOE"));
    /* An engine outside the table. */
    EXPECT_EQ(zsqloptionEngine(&f.table, kOther, ZSQLOPT_LIB | 1, &e), ZSQLOPT_NONE);
    EXPECT_TRUE(debugHas("zsqlopt - option 1 not supported for LIBNAME "));
}

TEST_F(ZsqlOptTest, MissingRecordsAndKindsAreReported) {
    struct Case {
        int breakWhat;            /* which record to take away */
        int32_t request;
        const char* line;
    };
    const Case cases[] = {
        {0, 5, "neither ZSQLOPT_DSO nor ZSQLOPT_LIB was specified for Homeless  option 5"},
        {1, ZSQLOPT_LIB | 5, "DBIXOE pointer is NULL for LIBNAME  option 5"},
        {2, ZSQLOPT_LIB | 5, "pool_id is NULL for LIBNAME  option 5"},
        {3, ZSQLOPT_LIB | 5, "LIBSTR pointer is NULL for LIBNAME  option 5"},
        {4, ZSQLOPT_LIB | 5, "LIBNAME options pointer is NULL for LIBNAME  option 5"},
        {5, ZSQLOPT_DSO | 5, "OPENSTR pointer is NULL for Data Set  option 5"},
        {6, ZSQLOPT_DSO | 5, "data set options pointer is NULL for Data Set  option 5"},
        {7, ZSQLOPT_DSO | ZSQLOPT_ENGINE | 5, "option array pointer is NULL for Data Set  option 5"},
        {0, ZSQLOPT_LIB | ZSQLOPT_ENGINE | 42, "option 42 not supported for LIBNAME "},  /* past the array */
    };
    for (const Case& c : cases) {
        FakeDbTable f(pool);
        f.integer(f.libPortable[5], 1, true);
        f.integer(f.dsPortable[5], 1, true);
        f.integer(f.dsEngine[5], 1, true);
        switch (c.breakWhat) {
        case 1: f.table.dbi = nullptr; break;
        case 2: f.dbi.pool = nullptr; break;
        case 3: f.dbi.lib = nullptr; break;
        case 4: f.lib.options = nullptr; break;
        case 5: f.dbi.dsOpen = nullptr; break;
        case 6: f.ds.options = nullptr; break;
        case 7: f.dsSet.engine = nullptr; break;
        default: break;
        }
        s()->lines.clear();
        XoOption* e = &f.libPortable[0];
        EXPECT_EQ(zsqloptionEngine(&f.table, kTeradata, c.request, &e), ZSQLOPT_NONE) << c.line;
        EXPECT_EQ(e, nullptr);
        EXPECT_TRUE(debugHas(c.line)) << c.line;
    }
}

TEST_F(ZsqlOptTest, ValueTypeMustFitTheRequest) {
    FakeDbTable f(pool);
    f.integer(f.libPortable[10], 12, false);
    f.text(f.libPortable[11], "abc", true);
    f.text(f.libPortable[12], "", true);
    void* v = &f;
    /* A text request for an integer option: the result, but no entry. */
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | ZSQLOPT_TEXT | 10, nullptr), ZSQLOPT_DEFAULT);
    EXPECT_TRUE(debugHas("a text option was requested, but the optcode is for an integer option with type=4"));
    XoOption* e = &f.libPortable[0];
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | ZSQLOPT_TEXT | 10, &e), ZSQLOPT_DEFAULT);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | ZSQLOPT_INTEGER | 11, &e), ZSQLOPT_BYUSER);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(debugHas("an integer option was requested, but the optcode is for a text option with type=2"));
    /* An empty text is no value. */
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | ZSQLOPT_TEXT | 12, &e), ZSQLOPT_NONE);
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | ZSQLOPT_TEXT | 11, &e), ZSQLOPT_BYUSER);
    ASSERT_EQ(e, &f.libPortable[11]);
    /* Without a type bit the entry is handed out whatever its type. */
    EXPECT_EQ(zsqloptionEngine(&f.table, kDb2, ZSQLOPT_LIB | 10, &e), ZSQLOPT_DEFAULT);
    EXPECT_EQ(e, &f.libPortable[10]);
    /* Through the open table: the base engine is not in the table, so no value. */
    EXPECT_EQ(zsqloptval(&f.table, ZSQLOPT_LIB | 10, &v), ZSQLOPT_NONE);
    EXPECT_EQ(v, nullptr);
}

TEST_F(ZsqlOptTest, Code1003FallsBackThroughTheChain) {
    /* ORACLE: 1003 is data-set 1 and LIBNAME 8, 1002 is LIBNAME 8, 1001 LIBNAME 0. */
    FakeDbTable f(pool);
    f.text(f.libEngine[0], "schema1001", true);
    const char* text = nullptr;
    int32_t len = -1;
    EXPECT_EQ(zsqloptpEngine(&f.table, kOracle, 1003, nullptr, &text, &len, "dflt"), 1);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "schema1001");

    f.text(f.dsEngine[1], "direct", true);
    EXPECT_EQ(zsqloptpEngine(&f.table, kOracle, 1003, nullptr, &text, &len, "dflt"), ZSQLOPT_BYUSER);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "direct");

    /* With a memory object: a NUL-terminated copy from it. */
    QovsHostPool* mem = xmpoolc(16384, 16384, 6);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(zsqloptpEngine(&f.table, kOracle, 1001, mem, &text, &len, nullptr), ZSQLOPT_BYUSER);
    EXPECT_STREQ(text, "schema1001");
    EXPECT_NE(text, f.texts[0].text);
    xmpoold(mem);

    /* Nothing set: the default stays. */
    FakeDbTable none(pool);
    EXPECT_EQ(zsqloptpEngine(&none.table, kOracle, 1003, nullptr, &text, &len, "dflt"), ZSQLOPT_NONE);
    EXPECT_STREQ(text, "dflt");
    EXPECT_EQ(len, 4);
}

TEST_F(ZsqlOptTest, SqlGenerationModeFromTheHostOption) {
    XoOpenBlock ob{};
    std::memcpy(ob.libref, "WORK    ", 8);
    ob.memberLen = 1;
    ob.member[0] = 'T';
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_OUTPUT;
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &ob), XO_OK);
    struct Case {
        const char* option;
        const char* mode;
    };
    const Case cases[] = {{"DBMS", "DBMS"}, {"NONE", "NONE"}, {"DBMUST", "DBMUST"}, {"ALL", "ALL"},
                          {"junk", "NONE"}};
    for (const Case& c : cases) {
        ASSERT_EQ(xoptcst("SQLGENERATION", -1, c.option, -1), 0u);
        const char* text = nullptr;
        int32_t len = 0;
        EXPECT_EQ(zsqloptp(t, ZSQLOPT_SQLGEN, nullptr, &text, &len, "x"), ZSQLOPT_RESULT_MODE);
        EXPECT_EQ(std::string(text, static_cast<size_t>(len)), c.mode) << c.option;
    }
    xoclose(t, 1);
}

TEST_F(ZsqlOptTest, DumpMasksPasswordsAndPrintsCountedValues) {
    FakeDbTable f(pool);
    f.text(f.libPortable[3], "s3cr3tpw", true, "PASSWORD");
    f.text(f.libEngine[4], "hunter2", true, "DBPWD");
    /* A counted value with no terminator: only its length is printed. */
    static const char unterminated[] = {'a', 'b', 'c', 'X', 'Y'};
    XoOption& plain = f.text(f.dsPortable[2], "", true, "SCHEMA");
    f.texts[f.used - 1].text = unterminated;
    f.texts[f.used - 1].length = 3;
    (void)plain;
    zsqloptdumpEngine(&f.table, kOracle);
    std::string log = logText();
    EXPECT_EQ(log.find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_NE(log.find("--- text length=* value=********"), std::string::npos);
    EXPECT_NE(log.find("--- text length=3 value=abc"), std::string::npos);
    EXPECT_EQ(log.find("abcX"), std::string::npos);
    EXPECT_NE(log.find("*** Access engine specific LIBNAME options ***"), std::string::npos);
    EXPECT_NE(log.find("****** End of LIBNAME and data set options ******"), std::string::npos);
    EXPECT_NE(log.find("------ alias 1: SCHEMA"), std::string::npos);

    /* A missing open record ends the dump early. */
    s()->lines.clear();
    f.dbi.dsOpen = nullptr;
    zsqloptdumpEngine(&f.table, kOracle);
    log = logText();
    EXPECT_NE(log.find("--- OPENSTR pointer is NULL"), std::string::npos);
    EXPECT_EQ(log.find("End of LIBNAME"), std::string::npos);

    /* Entries printed after a type mismatch are masked too. */
    s()->lines.clear();
    f.dbi.dsOpen = &f.ds;
    f.libPortable[3].type = ZSQLOPT_T_TEXT;
    zsqloptionEngine(&f.table, kOracle, ZSQLOPT_LIB | ZSQLOPT_INTEGER | 3, nullptr);
    EXPECT_EQ(logText().find("s3cr3tpw"), std::string::npos);
    EXPECT_NE(logText().find("value=********"), std::string::npos);
}

TEST_F(ZsqlOptTest, SystemOptionGetters) {
    char buf[16];
    std::memset(buf, 'z', sizeof buf);
    ASSERT_EQ(xoptcst("SQLGENERATION", -1, "DBMUSTLONGER", -1), 0u);
    /* -9: at most 8 characters and a NUL. The value does not fit, so the default moves in. */
    int32_t n = zyxuoptc(QOVS_OPT_SQLGEN, buf, -9, "fallbackvalue");
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(buf, "fallback");
    EXPECT_EQ(buf[9], 'z');
    ASSERT_EQ(xoptcst("SQLGENERATION", -1, "ALL", -1), 0u);
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(zyxuoptc(QOVS_OPT_SQLGEN, buf, -9, "d"), 3);
    EXPECT_STREQ(buf, "ALL");
    /* A blank-padded field. */
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(zyxuoptc(QOVS_OPT_SQLGEN, buf, 6, "d"), 3);
    EXPECT_EQ(std::string(buf, 7), "ALL   z");
    /* An option that does not exist: the default. */
    EXPECT_EQ(zyxuoptc(99999, buf, -9, "dflt"), 4);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(zyxuoptd(99999, 2.5), 2.5);
    EXPECT_EQ(zyxuoptd(QOVS_OPT_THREADS, 7.0), 1.0);
    EXPECT_EQ(zyxuoptm(99999, 42), 42);
    EXPECT_EQ(zyxuoptm(QOVS_OPT_LINESIZE, 0), 132);
}

}  // namespace
