/*
** Tests of the language processor of code submission: the call order,
** statements of unknown shape, names and values that are data only, line
** lengths and the run environment's completion status.
*/
#include <sys/stat.h>

#include "supfixture.h"

namespace {

// Each test gets its own run environment, created with a line limit of 1024 and initialised, so
// the tests can load text at once. submit() takes the calls in the order the processor checks:
// load, set up, make current, run, then read the completion status.
class SubmitTest : public SupervisorTest {
protected:
    void* env = nullptr;
    void SetUp() override {
        SupervisorTest::SetUp();
        ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 1024, &env), 0u);
        ASSERT_EQ(xalinit(env), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(xytrdel(env), 0u);
        SupervisorTest::TearDown();
    }
    /* Load, set up and run text as the submission context does; completion status out. */
    QovStatus submit(const std::string& text, int32_t* completion) {
        QovStatus st = xalbufs(env, text.data(), static_cast<int64_t>(text.size()));
        // A load or set-up failure returns before the environment is made current, and *completion
        // keeps the caller's value.
        if (st != 0) return st;
        st = xalstup(env);
        if (st != 0) return st;
        // The start value is not null, so the check for nullptr below proves that vtrcset wrote
        // the previous environment.
        void* previous = reinterpret_cast<void*>(1);
        if ((st = vtrcset(1, env, &previous)) != 0) return st;
        EXPECT_EQ(previous, nullptr);
        // The run's status is kept until the previous environment is back. Returning at once on a
        // failed run would leave env current for the calls that follow.
        QovStatus run = xalproc(env);
        EXPECT_EQ(vtrcset(0, previous, nullptr), 0u);
        if (run != 0) return run;
        return xalstat(env, completion);
    }
};

TEST_F(SubmitTest, KnownStatementsRunAndLeaveTheirEffects) {
    // 99 is no expected completion status, so the 0 checked below must have been written by the
    // run.
    int32_t done = 99;
    const std::string out = librefPath("WORK") + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(submit("LET RSKEDS_STATUS = 0;\nSET flag = 'on';\nLIBRARY outl '" + out + "';\n"
                     "OPTIONS LINESIZE=80;",
                     &done),
              0u);
    EXPECT_EQ(done, 0);
    double d = -1;
    ASSERT_EQ(xjsymgn(nullptr, "RSKEDS_STATUS", -1, &d, 0x4c, 0), 0u);
    EXPECT_EQ(d, 0);
    // SET and LIBRARY file their names in capitals: flag is found as FLAG and outl as OUTL.
    EXPECT_EQ(s()->hostVars["FLAG"], "on");
    EXPECT_EQ(librefPath("OUTL"), out);
    EXPECT_EQ(s()->options["LINESIZE"].num, 80);
    // A second xalinit on a live environment is refused with its own status. After xalterm the
    // environment still exists, and TearDown can delete it.
    EXPECT_EQ(xalinit(env), QOVS_S_INITIALISED);
    EXPECT_EQ(xalterm(env), 0u);
}

TEST_F(SubmitTest, UnknownShapesFailAtSetUpAndNothingRuns) {
    // Five texts put a good SET before the bad statement, so a processor that ran statements as it
    // read them would leave A behind. The last text has one SET without its closing semicolon.
    for (const char* text : {"SET a = 'x';\nDROP TABLE work.positions;",
                             "SET a = 'x';\nTAVREL TASK=PRICE; QUIT;",
                             "SET a = 'x';\nSETTING 'OSENV.GRIDHOST' = 'evil';",
                             "SET a = 'x';\nRUN;",
                             "SET a = 'x';\nIMPORT TABLE work.t FROM 'f.csv';",
                             "SET a = 'x'"}) {
        SCOPED_TRACE(text);
        // Messages and variables of the text before would otherwise satisfy or spoil the checks of
        // this one.
        s()->messages.clear();
        s()->hostVars.clear();
        QovStatus st = xalbufs(env, text, -1);
        ASSERT_EQ(st, 0u);
        st = xalstup(env);
        EXPECT_NE(st, 0u);
        EXPECT_FALSE(s()->messages.empty());
        void* previous = nullptr;
        // The environment is made current so that the order error below can only come from the
        // failed set-up, as xalproc gives the same status for an environment that is not current.
        ASSERT_EQ(vtrcset(1, env, &previous), 0u);
        EXPECT_EQ(xalproc(env), QOVS_S_ORDER);   /* not set up: refused */
        ASSERT_EQ(vtrcset(0, previous, nullptr), 0u);
        EXPECT_TRUE(s()->hostVars.empty());
        // Ending and initialising again gives the next text a fresh start and leaves env
        // initialised after the last one.
        EXPECT_EQ(xalterm(env), 0u);
        ASSERT_EQ(xalinit(env), 0u);
    }
}

TEST_F(SubmitTest, QuotesAndSemicolonsInValuesCannotChangeWhatRuns) {
    int32_t done = 99;
    /* the value holds a quote, ";" and a whole statement: it stays one text */
    ASSERT_EQ(submit("SET note = 'a'';SETTING ''OSENV.QOVS_INJECTED'' = ''1'';LET x = ''2'';';", &done),
              0u);
    EXPECT_EQ(done, 0);
    // Two quotes inside a quoted value read as one, so a'';SETTING ''OSENV becomes a';SETTING
    // 'OSENV and the semicolons stay part of the value.
    EXPECT_EQ(s()->hostVars["NOTE"], "a';SETTING 'OSENV.QOVS_INJECTED' = '1';LET x = '2';");
    char buf[8];
    int64_t len = 0;
    // Neither the SETTING nor the LET inside the value took effect: the process variable and X are
    // both absent.
    EXPECT_EQ(wzosvar("QOVS_INJECTED", -1, buf, sizeof buf, &len), QOVS_S_NOVARIABLE);
    double d = 0;
    EXPECT_EQ(xjsymgn(nullptr, "X", -1, &d, 0x4c, 0), QOVS_S_NOVARIABLE);
    /* values set beforehand are data too: nothing is ever substituted into the text */
    ASSERT_EQ(xyrcset(env, "LIBNAME", -1, "x'; SET evil = 'y", -1, 1), 0u);
    // LIBNAME holds a value with a quote and a statement in it, yet the quoted word LIBNAME is
    // copied as the seven letters it is.
    ASSERT_EQ(submit("LET copy = 'LIBNAME';", &done), 0u);
    char* t = nullptr;
    ASSERT_EQ(xjsymgc(nullptr, "copy", -1, &t, &len, 0x4c, 0), 0u);
    EXPECT_EQ(std::string(t), "LIBNAME");
    xjsymfr(t);
    EXPECT_EQ(s()->hostVars.count("EVIL"), 0u);
    /* a name with ";" or a quote splits into statements of unknown shape */
    EXPECT_EQ(submit("LIBRARY a;b '/tmp';", &done), QOVS_S_STATEMENT);
    EXPECT_EQ(submit("SET na'me = 'v';", &done), QOVS_S_SYNTAX);
    // The refused LIBRARY statement assigned nothing, not even for the part of the name before the
    // semicolon.
    EXPECT_EQ(librefPath("A"), "");
}

TEST_F(SubmitTest, CallOrderAndLineLengthAreChecked) {
    void* small = nullptr;
    // With a limit of 16, SET a = 'x'; fits with its 12 characters, while SET longer = 'y'; has 17
    // and is refused. The limit counts a line, not the whole text.
    ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 16, &small), 0u);
    EXPECT_EQ(xalbufs(small, "SET a = 'x';", -1), QOVS_S_ORDER);   /* not initialised */
    ASSERT_EQ(xalinit(small), 0u);
    EXPECT_EQ(xalbufs(small, "SET a = 'x';\nSET longer = 'y';", -1), QOVS_S_LINELONG);
    // A refused load does not spoil the environment: the next text loads, and a line end after the
    // last statement is accepted.
    ASSERT_EQ(xalbufs(small, "SET a = 'x';\n", -1), 0u);
    ASSERT_EQ(xalstup(small), 0u);
    EXPECT_EQ(xalproc(small), QOVS_S_ORDER);   /* not the current run environment */
    int32_t c = 0;
    ASSERT_EQ(xalstat(small, &c), 0u);
    EXPECT_EQ(c, 1);                            /* not run */
    EXPECT_EQ(xytrdel(small), 0u);
    EXPECT_EQ(xalinit(small), QOV_S_BADARG);    /* deleted: no longer known */
    // The address of a plain int stands for a handle that xytrcrt did not make; both calls must
    // answer with a status.
    int other = 0;
    EXPECT_EQ(xalproc(&other), QOV_S_BADARG);
    EXPECT_EQ(vtrcset(1, &other, &small), QOV_S_BADARG);
    EXPECT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 0, &small), QOV_S_BADARG);
    EXPECT_EQ(xfrdel(999), 0u);
}

TEST_F(SubmitTest, TheMacroListQueryListsTheDictionaryInPiecesAndNoNearCopyRuns) {
    const std::string query = "create table work._macros_ as select * from host.variables where scope ne 'AUTOMATIC';";
    // 401 characters need three pieces of at most 200, at offsets 0, 200 and 400. The differing
    // letters show a piece that is cut or ordered wrongly.
    const std::string longValue = std::string(200, 'a') + std::string(200, 'b') + "c";
    ASSERT_EQ(xyrcset(nullptr, "LONG", -1, longValue.data(), static_cast<int64_t>(longValue.size()), 1), 0u);
    ASSERT_EQ(xjsympn(nullptr, "N", -1, 2.5, 0x4c, 0), 0u);
    char* user = nullptr;
    int64_t len = 0;
    // An automatic variable is read so that there is one for the query's scope condition to leave
    // out; the expected rows hold GLOBAL entries only.
    ASSERT_EQ(xjsymgc(nullptr, "SYSUSERID", 9, &user, &len, 0x4c, 0), 0u); /* automatic */
    xjsymfr(user);
    int32_t done = 99;
    ASSERT_EQ(submit(query, &done), 0u);
    EXPECT_EQ(done, 0);
    XoOpenBlock b = qovs::openBlock("WORK", "_macros_", XO_MODE_READ);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    std::vector<std::string> rows;
    const uint8_t* first = nullptr;
    int64_t count = 0, stride = 0;
    while (xybyrun(t, 1 << 20, &first, &count, &stride) == XO_OK)
        for (int64_t i = 0; i < count; ++i) {
            // A row holds the scope at byte 0, the name at 32, the offset as a double at 64 and
            // 200 bytes of value at 72. The double is copied out because a row need not be aligned
            // for it.
            const char* r = reinterpret_cast<const char*>(first + i * stride);
            double offset;
            std::memcpy(&offset, r + 64, 8);
            std::string value(r + 72, 200);
            // Values are padded with blanks. For an all-blank value the search gives npos, and
            // npos + 1 is 0, so the whole text is erased.
            value.erase(value.find_last_not_of(' ') + 1);
            rows.push_back(std::string(r, 6) + "|" + std::string(r + 32, 4) + "|" + std::to_string(int(offset)) + "|" +
                           value);
        }
    EXPECT_EQ(xoclose(t, 0), XO_OK);
    EXPECT_EQ(rows, (std::vector<std::string>{"GLOBAL|LONG|0|" + std::string(200, 'a'),
                                              "GLOBAL|LONG|200|" + std::string(200, 'b'), "GLOBAL|LONG|400|c",
                                              "GLOBAL|N   |0|2.5"}));
    /* the shape is taken byte for byte: any other text is an unknown statement */
    for (const std::string& near :
         {query.substr(0, query.size() - 1), "CREATE" + query.substr(6), query + "\nSET a = 'x';", query + " ",
          std::string("create table work._macros_;")}) {
        SCOPED_TRACE(near);
        // Loading does not judge the shape, so a near copy loads and is refused only at set-up.
        EXPECT_EQ(xalbufs(env, near.data(), static_cast<int64_t>(near.size())), 0u);
        EXPECT_NE(xalstup(env), 0u);
    }
}

/*
** The driver probe of the environment export: TWV_JQXDRIVER_EXIST is 1
** when LIB.jqx_driver opens and 0 when it does not; a library reference
** that is no name, or any other text near the shape, is an unknown
** statement and sets nothing.
*/
TEST_F(SubmitTest, TheDriverProbeSaysWhetherTheDriverTableOpens) {
    const std::string lib = librefPath("WORK") + "/envl";
    ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
    int32_t done = 99;
    ASSERT_EQ(submit("LIBRARY envl '" + lib + "';", &done), 0u);
    auto probe = [&](const std::string& text) {
        // -1 is neither answer of the probe, so a probe that sets nothing cannot pass for a 0.
        double v = -1;
        EXPECT_EQ(submit(text, &done), 0u) << text;
        EXPECT_EQ(xjsymgn(nullptr, "TWV_JQXDRIVER_EXIST", -1, &v, 0x4c, 0), 0u);
        return v;
    };
    const std::string shape = "probe table=envl.jqx_driver into=TWV_JQXDRIVER_EXIST; ";
    EXPECT_EQ(probe(shape), 0) << "no driver table";
    // One character column and no rows are enough: the probe asks whether the table opens, not
    // what it holds. The table is closed before the next probe.
    XoOpenBlock b = qovs::openBlock("ENVL", "jqx_driver", XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoVarList* l = nullptr;
    char row[32];
    ASSERT_EQ(xvputi(t, 1, 32, &l), XO_OK);
    XoVarDesc d;
    xvnamei(&d);
    d.name = "DRIVER_NM";
    d.nameLen = 9;
    d.type = XO_CHAR;
    d.length = 32;
    ASSERT_EQ(xvputd(l, &d, 0, row, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(l), XO_OK);
    xvputt(l);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    EXPECT_EQ(probe(shape), 1);
    EXPECT_EQ(probe("probe table=ENVL.jqx_driver into=TWV_JQXDRIVER_EXIST;\n"), 1) << "the library's case, a line end";
    // The probe writes only 0 or 1, so a 7 that is still there at the end shows that no near copy
    // ran.
    ASSERT_EQ(xjsympn(nullptr, "TWV_JQXDRIVER_EXIST", -1, 7, 0x4c, 0), 0u);
    for (const std::string& near : {std::string("probe table=env;l.jqx_driver into=TWV_JQXDRIVER_EXIST; "),
                                    std::string("probe table='envl'.jqx_driver into=TWV_JQXDRIVER_EXIST; "),
                                    std::string("probe table=envlibrary.jqx_driver into=TWV_JQXDRIVER_EXIST; "),
                                    std::string("probe table=envl.jqx_filter into=TWV_JQXDRIVER_EXIST; "),
                                    std::string("probe table=envl.jqx_driver into=OTHER; ")}) {
        SCOPED_TRACE(near);
        EXPECT_EQ(xalbufs(env, near.data(), static_cast<int64_t>(near.size())), 0u);
        EXPECT_NE(xalstup(env), 0u);
    }
    double v = 0;
    EXPECT_EQ(xjsymgn(nullptr, "TWV_JQXDRIVER_EXIST", -1, &v, 0x4c, 0), 0u);
    EXPECT_EQ(v, 7) << "nothing ran";
}

}  // namespace
