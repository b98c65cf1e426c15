/*
** Tests of the table registration that submitted code carries: the member
** it writes into a HADOOP library, a taken name, the drop before and the
** column table's drop after, and the programs refused before anything
** runs (names that are not names, arguments unknown, twice or missing).
*/
#include <sys/stat.h>

#include <fstream>

#include "supfixture.h"

namespace {

// Runs registration programs in a submission environment of their own and checks what each leaves
// behind. SetUp makes the environment, a directory that stands for HDFS, two libraries over it and
// the column table; program() then builds a text and submit() loads and runs it. The outcome is
// read back along separate paths: rc() from the macro variable, member() from the registration
// table, exists() from the directory. A program that gets as far as its last statement drops the
// column table, so a test calls columns() before it submits again.
class TableRegistration : public SupervisorTest {
  protected:
    void* env = nullptr;
    std::string hdfs;
    void SetUp() override {
        SupervisorTest::SetUp();
        ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 1024, &env), 0u);
        ASSERT_EQ(xalinit(env), 0u);
        hdfs = librefPath("WORK") + "/hdfs";
        ASSERT_EQ(mkdir(hdfs.c_str(), 0700), 0);
        const std::string csv = librefPath("WORK") + "/cols.csv";
        std::ofstream(csv) << "name,data_type,bytes,ctype,offset\nRegion,char(3),3,char,0\nValue,double,8,double,8\n";
        // HD and PLAIN name the same directory and differ only in the engine, so a refusal under
        // PLAIN comes from the library's kind, and a member written by mistake would show up in
        // hdfs.
        ASSERT_EQ(run("LIBRARY hd HADOOP '" + hdfs + "';\nLIBRARY plain '" + hdfs + "';\n"), 0);
        columns();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the submission state ends before the environment it was set up
        // in is deleted, and the base fixture goes last.
        xalterm(env);
        EXPECT_EQ(xytrdel(env), 0u);
        SupervisorTest::TearDown();
    }
    /* The column table WORK.TWVCR0 afresh. */
    void columns() {
        ASSERT_EQ(run("IMPORT TABLE work.twvcr0 FROM '" + librefPath("WORK") +
                      "/cols.csv' COLUMNS=(name $ 32, data_type $ 32, bytes N, ctype $ 8, offset N);"),
                  0);
    }
    /* Load, set up and run text as a submission context does: 0, a status, or 1 for a run that failed. */
    QovStatus submit(const std::string& text) {
        QovStatus st = xalbufs(env, text.data(), static_cast<int64_t>(text.size()));
        if (st != 0) return st;
        if ((st = xalstup(env)) != 0) return st;
        void* previous = nullptr;
        // The environment is made current only for the run. What was current before is kept in
        // previous and put back before the result is looked at, so a failed run also leaves the
        // session's own environment in place for the run() and member() calls that follow.
        if ((st = vtrcset(1, env, &previous)) != 0) return st;
        QovStatus ran = xalproc(env);
        vtrcset(0, previous, nullptr);
        int32_t completion = 0;
        // A run can return 0 and still have failed: the completion code tells, and a negative one
        // becomes 1. If xalstat itself fails, its status is what the caller gets.
        if (ran == 0 && (ran = xalstat(env, &completion)) == 0 && completion < 0) return 1;
        return ran;
    }
    // The text of extra lands right after the record length, so it has to bring its own comma, as
    // ", debug=1 " does. With drop set, the drop statement stands between the %set and the
    // registration.
    static std::string program(const std::string& name, const std::string& extra = "", bool drop = false,
                               const std::string& length = "16") {
        return std::string("%tavrel; %set twv_rc=0; \n") + (drop ? "drop table " + name + "; \n" : "") +
               "%twv_hdmd_register(byte_order=LITTLEENDIAN, column_data=WORK.TWVCR0, data_file=cube_7.yxurdat, "
               "encoding=utf8, file_format=BINARY, file_type=CUSTOM, input_class=tavrel.hdmd.PriceRecordReader, "
               "name=" +
               name + ", rcvarname=twv_rc, record_length=" + length + " " + extra +
               ");\n"
               "drop table WORK.TWVCR0; \n";
    }
    double rc() {
        // Starts at -1, which no test expects, so a read that stores nothing can't pass for a
        // return code of 0 or 1.
        double d = -1;
        EXPECT_EQ(xjsymgn(nullptr, "TWV_RC", -1, &d, 0x4c, 0), 0u);
        return d;
    }
    bool exists(const std::string& file) {
        struct stat sb;
        return ::stat(file.c_str(), &sb) == 0;
    }
    /* The KEY and VALUE rows of a registration member, trimmed. */
    std::vector<std::pair<std::string, std::string>> member(const char* name) {
        XoOpenBlock b = xoDataOpenBlock("HD      ", 8, name, std::strlen(name), XO_MODE_READ);
        XoTable* t = nullptr;
        std::vector<std::pair<std::string, std::string>> out;
        // A member that can't be opened gives an empty list, which the tests take as "nothing
        // registered".
        if (xoopen(&t, &b) != XO_OK || t == nullptr) return out;
        const uint8_t* first = nullptr;
        int64_t n = 0, stride = 0;
        auto trim = [](const uint8_t* p, size_t len) {
            std::string s(reinterpret_cast<const char*>(p), len);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        // Rows come in blocks of up to 100 and lie stride bytes apart. Each holds a KEY of 16
        // bytes and then a VALUE of 512, both padded with blanks that trim takes off.
        while (xybyrun(t, 100, &first, &n, &stride) == XO_OK)
            for (int64_t i = 0; i < n; ++i)
                out.emplace_back(trim(first + i * stride, 16), trim(first + i * stride + 16, 512));
        xoclose(t, 0);
        return out;
    }
};

TEST_F(TableRegistration, AProgramRegistersItsTableAndDropsTheColumnTable) {
    ASSERT_EQ(submit(program("HD.prices", ", debug=1 ")), 0u);
    EXPECT_EQ(rc(), 0);
    // The order counts, since whole vectors are compared. A FIELD value is name, type, offset and
    // length: Region with 3 bytes at offset 0 gives "Region char(3) 0 3". The debug argument
    // leaves no row.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"DATA_FILE", "cube_7.yxurdat"},
        {"INPUT_CLASS", "tavrel.hdmd.PriceRecordReader"},
        {"RECORD_LENGTH", "16"},
        {"BYTE_ORDER", "LITTLEENDIAN"},
        {"ENCODING", "utf8"},
        {"FILE_FORMAT", "BINARY"},
        {"FILE_TYPE", "CUSTOM"},
        {"FIELD", "Region char(3) 0 3"},
        {"FIELD", "Value double 8 8"},
    };
    EXPECT_EQ(member("prices"), want);
    EXPECT_FALSE(exists(librefPath("WORK") + "/twvcr0.yxu7bdat"));
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_REGISTERED).size(), 1u);
    /* the session program shows it */
    EXPECT_EQ(run("PRINT TABLE hd.prices;"), 0);
}

TEST_F(TableRegistration, ATakenNameIsRefusedUnlessTheProgramDropsItFirst) {
    ASSERT_EQ(submit(program("HD.prices")), 0u);
    // The first program dropped the column table. Without a new one the second would lack its
    // columns too, and the refusal would no longer be about the name alone.
    columns();
    EXPECT_NE(submit(program("HD.prices", "", false, "24")), 0u);
    EXPECT_EQ(rc(), 1);
    ASSERT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_REGISTER).size(), 1u);
    EXPECT_NE(messages(QOVS_GROUP_HOST, QOVS_MSG_REGISTER)[0].find("taken"), std::string::npos);
    // Row 2 is RECORD_LENGTH; the lengths 16 and 24 tell which of the two programs wrote the
    // member.
    EXPECT_EQ(member("prices")[2].second, "16") << "the member registered first stays";
    EXPECT_FALSE(exists(librefPath("WORK") + "/twvcr0.yxu7bdat")) << "the column table goes all the same";
    columns();
    ASSERT_EQ(submit(program("HD.prices", "", true, "24")), 0u);
    EXPECT_EQ(member("prices")[2].second, "24");
    EXPECT_EQ(rc(), 0);
}

TEST_F(TableRegistration, TheTargetMustBeAHadoopLibraryAndTheFieldsInsideTheRecord) {
    EXPECT_NE(submit(program("PLAIN.prices")), 0u);
    EXPECT_FALSE(exists(hdfs + "/prices.yxu7bdat"));
    columns();
    // Value starts at 8 and takes 8 bytes, so it needs a record of 16; 15 is one byte short.
    EXPECT_NE(submit(program("HD.prices", "", false, "15")), 0u) << "Value ends at 16";
    EXPECT_TRUE(member("prices").empty());
    // Messages add up over both submissions, one for each refusal.
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_REGISTER).size(), 2u);
    EXPECT_EQ(rc(), 1);
}

TEST_F(TableRegistration, ProgramsOfAnyOtherShapeAreRefusedBeforeAnythingRuns) {
    const std::string good = program("HD.prices");
    // Changes one piece of a good program, so a refusal can only be due to that piece. The piece
    // must occur in the text: otherwise find returns npos and replace throws.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string cases[] = {
        replaced("name=HD.prices", "name=HD.x, y"),
        replaced("name=HD.prices", "name=HD.prices); drop table HD.other; %twv_hdmd_register(name=HD.z"),
        replaced("name=HD.prices", "name=HD."),
        replaced("data_file=cube_7.yxurdat", "data_file=../cube_7.yxurdat"),
        replaced("data_file=cube_7.yxurdat", "data_file=cube 7.yxurdat"),
        replaced("data_file=cube_7.yxurdat", "data_file=cube_7.csv"),
        replaced("input_class=tavrel.hdmd.PriceRecordReader", "input_class=a;b"),
        replaced("file_format=BINARY", "file_format=TEXT"),
        replaced("record_length=16", "record_length=-16"),
        replaced("record_length=16", "record_length=16, record_length=8"),
        replaced("rcvarname=twv_rc, ", ""),
        replaced("rcvarname=twv_rc", "rcvarname=twv_rc, colour=red"),
        replaced("drop table WORK.TWVCR0;", "drop table WORK.OTHER;"),
        replaced("%set twv_rc=0;", ""),
        good + "drop table HD.other;",
    };
    for (const std::string& text : cases) {
        // Cleared for each text, so that the count of 1 below belongs to this text alone.
        s()->messages.clear();
        EXPECT_NE(submit(text), 0u) << text;
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_STATEMENT).size(), 1u) << text;
        // The column table still being there shows that not even the closing drop ran. It is also
        // why the one import in SetUp serves all the cases.
        EXPECT_TRUE(exists(librefPath("WORK") + "/twvcr0.yxu7bdat")) << text;
        EXPECT_FALSE(exists(hdfs + "/prices.yxu7bdat")) << text;
    }
}

}  // namespace
