/*
** Tests of the session program's table statements: CSV import with
** declared and inferred columns, missing values and quotes, export that
** gives the same bytes back, PRINT TABLE, refused CSV input named by line
** and column, and imports that cannot reach their library.
*/
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "supfixture.h"

namespace {

class CsvTables : public SupervisorTest {
protected:
    std::string dir;      /* a directory of WORK for the CSV files and the library */
    void SetUp() override {
        SupervisorTest::SetUp();
        dir = librefPath("WORK") + "/csv";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        for (const qovs::LogLine& l : s()->lines) {
            if (l.route == 2) out.push_back(l.text);
        }
        return out;
    }
};

/* lib.member opened for reading with its number of columns in *n; null when it cannot be opened. */
XoTable* openTable(const char* lib, const char* member, int32_t* n) {
    XoOpenBlock b{};
    std::memset(b.libref, ' ', 8);
    std::memcpy(b.libref, lib, std::strlen(lib));
    b.memberLen = static_cast<int16_t>(std::strlen(member));
    std::memcpy(b.member, member, std::strlen(member));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = XO_MODE_READ;
    b.limit = -1;
    b.one = 1;
    XoTable* t = nullptr;
    if (xoopen(&t, &b) != XO_OK) return nullptr;
    EXPECT_EQ(xvallvr(t, n), XO_OK);
    return t;
}

/* The columns of a table: "NAME N 8" or "NAME $ len", comma-separated, and its rows of numbers' bit patterns. */
std::string describe(const char* lib, const char* member, std::vector<std::vector<uint64_t>>* numbers = nullptr) {
    int32_t n = 0;
    XoTable* t = openTable(lib, member, &n);
    if (t == nullptr) return "(no table)";
    std::string out;
    std::vector<XoVarDesc> d(static_cast<size_t>(n));
    for (int32_t v = 1; v <= n; ++v) {
        EXPECT_EQ(xvname(t, v, &d[static_cast<size_t>(v - 1)]), XO_OK);
        const XoVarDesc& x = d[static_cast<size_t>(v - 1)];
        out += (v > 1 ? "," : "") + std::string(x.name) + (x.type == XO_NUMERIC ? " N " : " $ ") +
               std::to_string(x.length);
    }
    while (numbers != nullptr && xybyget(t) == XO_OK) {
        std::vector<uint64_t> row;
        for (const XoVarDesc& x : d) {
            if (x.type != XO_NUMERIC) continue;
            uint64_t bits;
            std::memcpy(&bits, t->record + x.offset, 8);
            row.push_back(bits);
        }
        numbers->push_back(row);
    }
    EXPECT_EQ(xoclose(t, 0), XO_OK);
    return out;
}

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

/*
** An input in the form EXPORT writes: header, shortest numbers, "." for
** missing, texts quoted where they hold "," '"' or a line end, or would read
** as a number or a missing value.
*/
const char kCanonical[] =
    "ID,NAME,PRICE,CODE,NOTE\n"
    "1,alpha,10.5,A1,plain\n"
    "2,\"beta, inc\",.,B2,\"say \"\"hi\"\"\"\n"
    "3,\"\",._,\".\", lead\n"
    "4,\"multi\nline\",1e+21,x,\".A\"\n"
    "5,e,-0.25,\".\",\"\"\n";

TEST_F(CsvTables, ImportPrintExportGivesTheSameBytes) {
    const std::string canonical = kCanonical;
    write("in.csv", canonical);
    std::string prog = "LIBRARY mkt '" + dir + "';\n"
                       "IMPORT TABLE mkt.prices FROM '" + dir + "/in.csv' COLUMNS=(ID N, CODE $ 4);\n"
                       "PRINT TABLE mkt.prices OBS=2;\n"
                       "EXPORT TABLE mkt.prices TO '" + dir + "/out.csv';\n";
    mode_t mask = umask(022);
    ASSERT_EQ(run(prog), 0) << (s()->messages.empty() ? "" : s()->messages.back().args);
    EXPECT_EQ(read("out.csv"), canonical);

    /* declared ID N and CODE $4; PRICE inferred numeric; NAME and NOTE texts of their longest length */
    std::vector<std::vector<uint64_t>> nums;
    EXPECT_EQ(describe("MKT", "prices", &nums), "ID N 8,NAME $ 10,PRICE N 8,CODE $ 4,NOTE $ 8");
    ASSERT_EQ(nums.size(), 5u);
    EXPECT_EQ(nums[1][1], 0xFFFFFE0000000000ull);   /* "." */
    EXPECT_EQ(nums[2][1], 0xFFFFFF0000000000ull);   /* "._" */
    EXPECT_EQ(nums[3][1], bits(1e21));
    EXPECT_EQ(nums[4][1], bits(-0.25));
    EXPECT_EQ(nums[4][0], bits(5));

    /* a new file takes the umask's mode, a replaced one keeps its mode; no temporary file is left */
    struct stat sb;
    ASSERT_EQ(stat((dir + "/out.csv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    ASSERT_EQ(chmod((dir + "/out.csv").c_str(), 0640), 0);
    ASSERT_EQ(run("EXPORT TABLE mkt.prices TO '" + dir + "/out.csv';"), 0);
    ASSERT_EQ(stat((dir + "/out.csv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    umask(mask);
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.csv", "out.csv", "prices.yxu7bdat"}));

    /* PRINT: title, the columns, a header and only the first two rows */
    std::vector<std::string> p = printed();
    std::vector<std::string> want = {
        "Table MKT.PRICES: 5 observations, 5 columns",
        "    1  ID     N     8",
        "    2  NAME   $    10",
        "    3  PRICE  N     8",
        "    4  CODE   $     4",
        "    5  NOTE   $     8",
        "Obs  ID  NAME       PRICE  CODE  NOTE",
        "  1   1  alpha       10.5  A1    plain",
        "  2   2  beta, inc      .  B2    say \"hi\"",
    };
    EXPECT_EQ(p, want);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_IMPORTED).size(), 1u);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_EXPORTED).size(), 2u);
}

TEST_F(CsvTables, LooseInputReadsAsItsCanonicalForm) {
    /* byte-order mark, CRLF, empty numeric fields, quoted texts (a quoted number is a text), blanks around numbers */
    write("loose.csv",
          "\xEF\xBB\xBFid,Amount,Label\r\n"
          "1, 2.50 ,\"plain\"\r\n"
          "\"2\",,\"a,b\"\r\n"
          "3,.z,\r\n"
          "4,-1E3,\"\"\"q\"\"\"");   /* no line end after the last record */
    ASSERT_EQ(run("IMPORT TABLE loose FROM '" + dir + "/loose.csv';\n"
                  "EXPORT TABLE work.loose TO '" + dir + "/loose.out';"),
              0);
    EXPECT_EQ(describe("WORK", "LOOSE"), "id $ 1,Amount N 8,Label $ 5");
    EXPECT_EQ(read("loose.out"), "id,Amount,Label\n\"1\",2.5,plain\n\"2\",.,\"a,b\"\n\"3\",.Z,\"\"\n\"4\",-1000,\"\"\"q\"\"\"\n");
    /* declared numeric, a quoted number is read as the number */
    ASSERT_EQ(run("IMPORT TABLE loose FROM '" + dir + "/loose.csv' COLUMNS=(id N);"), 0);
    EXPECT_EQ(describe("WORK", "LOOSE"), "id N 8,Amount N 8,Label $ 5");
    /* a table without rows exports its header; exporting again replaces the file */
    write("empty.csv", "A,B\n");
    ASSERT_EQ(run("IMPORT TABLE empty FROM '" + dir + "/empty.csv';\n"
                  "EXPORT TABLE empty TO '" + dir + "/loose.out';"),
              0);
    EXPECT_EQ(describe("WORK", "EMPTY"), "A N 8,B N 8");
    EXPECT_EQ(read("loose.out"), "A,B\n");
}

/* Column kinds ("N" or "$" per column) and every value (numbers by bit pattern, texts without trailing blanks) of a table. */
std::string dump(const char* lib, const char* member) {
    int32_t n = 0;
    XoTable* t = openTable(lib, member, &n);
    if (t == nullptr) return "(no table)";
    std::vector<XoVarDesc> d(static_cast<size_t>(n));
    std::string out;
    for (int32_t v = 1; v <= n; ++v) {
        EXPECT_EQ(xvname(t, v, &d[static_cast<size_t>(v - 1)]), XO_OK);
        out += d[static_cast<size_t>(v - 1)].type == XO_NUMERIC ? "N" : "$";
    }
    while (xybyget(t) == XO_OK) {
        out += "\n";
        for (const XoVarDesc& x : d) {
            const uint8_t* p = t->record + x.offset;
            if (x.type == XO_NUMERIC) {
                uint64_t bits;
                std::memcpy(&bits, p, 8);
                char hexbits[24];
                std::snprintf(hexbits, sizeof hexbits, "%016llx", static_cast<unsigned long long>(bits));
                out += std::string("|") + hexbits;
            } else {
                size_t len = static_cast<size_t>(x.length);
                while (len > 0 && p[len - 1] == ' ') --len;
                out += "|" + std::string(reinterpret_cast<const char*>(p), len);
            }
        }
    }
    EXPECT_EQ(xoclose(t, 0), XO_OK);
    return out;
}

/*
** An export imported again without COLUMNS= gives the same column kinds and
** values, and exports to the same bytes: digit and blank texts, every
** missing value, the extremes of double, long and multi-byte texts.
*/
TEST_F(CsvTables, ExportReimportedWithoutColumnsKeepsKindsAndValues) {
    const std::string longText(32767, 'x');
    std::string missing = ".\n._\n";
    for (char c = 'A'; c <= 'Z'; ++c) missing += std::string(".") + c + "\n";
    struct Case {
        const char* what;
        std::string csv;        /* imported with columns */
        const char* columns;
    } cases[] = {
        {"texts of digits and blanks", "ZIP,BLANK,ODD\n00501,,.\n12, ,.a\n\" 7\",  ,1e5\n", "(ZIP $ 8 BLANK $ 4 ODD $ 4)"},
        {"all-blank text column", "A,B\n1,\n2,\n", "(A N B $ 3)"},
        {"every missing value", "M\n" + missing, "(M N)"},
        {"extremes of double", "X\n1.7976931348623157e308\n-1.7976931348623157e308\n5e-324\n-4.9406564584124654e-324\n"
                               "2.2250738585072014e-308\n-0\n0.1\n1e15\n999999999999999\n123456789012345678\n", "(X N)"},
        {"long and multi-byte texts", "T,U\n" + longText + ",Gr\xC3\xBC\xC3\x9F" "e\nb,\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n", "(T $ 32767 U $ 12)"},
        {"texts that look like missing values or signs", "S\n.\n.Z\n-\n+\n.e1\n", "(S $ 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("src.csv", c.csv);
        ASSERT_EQ(run("IMPORT TABLE one FROM '" + dir + "/src.csv' COLUMNS=" + c.columns + ";\n"
                      "EXPORT TABLE one TO '" + dir + "/a.csv';\n"
                      "IMPORT TABLE two FROM '" + dir + "/a.csv';\n"
                      "EXPORT TABLE two TO '" + dir + "/b.csv';"),
                  0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        EXPECT_EQ(dump("WORK", "ONE"), dump("WORK", "TWO"));
        EXPECT_EQ(read("a.csv"), read("b.csv"));
    }
    /* the standard missing value and .S, which output tables use to drop a state, keep their bit patterns both ways */
    write("src.csv", "M\n.\n.S\n.s\n");
    ASSERT_EQ(run("IMPORT TABLE m FROM '" + dir + "/src.csv';\nEXPORT TABLE m TO '" + dir + "/m.csv';"), 0);
    std::vector<std::vector<uint64_t>> miss;
    describe("WORK", "M", &miss);
    EXPECT_EQ(miss, (std::vector<std::vector<uint64_t>>{{0xFFFFFE0000000000ull}, {0xFFFFEB0000000000ull}, {0xFFFFEB0000000000ull}}));
    EXPECT_EQ(read("m.csv"), "M\n.\n.S\n.S\n");
    /* the exact bit patterns of the extremes come back, -0 and the subnormals included */
    write("src.csv", "X\n-0\n5e-324\n1.7976931348623157e308\n");
    ASSERT_EQ(run("IMPORT TABLE x FROM '" + dir + "/src.csv';"), 0);
    std::vector<std::vector<uint64_t>> nums;
    describe("WORK", "X", &nums);
    EXPECT_EQ(nums, (std::vector<std::vector<uint64_t>>{{bits(-0.0)}, {bits(5e-324)}, {bits(1.7976931348623157e308)}}));
}

/*
** Inferring reads the rows once and keeps them converted, or reads the file
** again when a column that held numbers meets a text further down: either
** way the table equals the one that the same file gives with the inferred
** kinds declared (read in one pass).
*/
TEST_F(CsvTables, InferredColumnsGiveWhatTheirDeclaredKindsGive) {
    struct Case {
        const char* what;
        std::string csv;
        const char* kinds;      /* what inference must decide, as COLUMNS= */
    } cases[] = {
        {"kinds settled on the first row", "N,T,Q\n1.5,abc,\"2\"\n-3,de,4\n.,,x\n", "(N N T $ 3 Q $ 1)"},
        {"a text after numbers", "A,B\n1,7\n22,8\n333,9\nx,10\n", "(A $ 3 B N)"},
        {"a quoted number late", "A,B\n1,2\n\"3\",4\n", "(A $ 1 B N)"},
        {"missing values then text", "A\n.\n._\n.A\nok\n", "(A $ 2)"},
        {"multi-line texts and empty lines", "A,B\n\"x\ny\",1\n\nz,2\n", "(A $ 3 B N)"},
        {"long digit strings", "A\n12345678901234567890\n0.1000000000000000055511151231257827\n", "(A N)"},
        {"no rows", "A,B\n", "(A N B N)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("inf.csv", c.csv);
        ASSERT_EQ(run("IMPORT TABLE inferred FROM '" + dir + "/inf.csv';\n"
                      "IMPORT TABLE declared FROM '" + dir + "/inf.csv' COLUMNS=" + c.kinds + ";"),
                  0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        EXPECT_EQ(dump("WORK", "INFERRED"), dump("WORK", "DECLARED"));
        EXPECT_EQ(describe("WORK", "INFERRED"), describe("WORK", "DECLARED"));
    }
}

/* Empty lines are skipped and counted, whatever the width; a CR alone ends a line. */
TEST_F(CsvTables, EmptyLinesAreSkippedAndALoneCrEndsALine) {
    struct Case {
        std::string csv;
        const char* table;      /* dump of the table */
        const char* note;       /* end of the import note */
    } cases[] = {
        {"A\n1\n\n2\n", "N\n|3ff0000000000000\n|4000000000000000", "1 column from CSV (1 empty line skipped)"},
        {"\nA,B\r\n1,x\r\n\r\n\n3,y\n\n", "N$\n|3ff0000000000000|x\n|4008000000000000|y", "(4 empty lines skipped)"},
        {"A,B\r1,x\r", "N$\n|3ff0000000000000|x", "2 columns from CSV"},
        {"A,B\r1,\"x\ry\"\r\r", "N$\n|3ff0000000000000|x\ry", "(1 empty line skipped)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        s()->messages.clear();
        write("blank.csv", c.csv);
        ASSERT_EQ(run("IMPORT TABLE blank FROM '" + dir + "/blank.csv';"), 0);
        EXPECT_EQ(dump("WORK", "BLANK"), c.table);
        std::vector<std::string> m = messages(QOVS_GROUP_HOST, QOVS_MSG_IMPORTED);
        ASSERT_EQ(m.size(), 1u);
        std::string note = m[0];
        size_t at = note.find(dir);
        if (at != std::string::npos) note.replace(at, dir.size() + std::strlen("/blank.csv"), "CSV");
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
    /* the line numbers of faults count the skipped lines */
    write("blank.csv", "A\n\n1\n\nx\n");
    s()->messages.clear();
    EXPECT_EQ(run("IMPORT TABLE blank FROM '" + dir + "/blank.csv' COLUMNS=(A N);"), QOVS_RC_INVALID);
    std::vector<std::string> m = messages(QOVS_GROUP_HOST, QOVS_MSG_CSV);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("line 5 column 1 (A)"), std::string::npos) << m[0];
}

/* Fields of 32,767 bytes are taken; one byte more is refused naming line and column. */
TEST_F(CsvTables, TextsOverTheLimitAreRefusedNamingLineAndColumn) {
    write("long.csv", "K,T\n1,a\n2," + std::string(32767, 'y') + "\n");
    ASSERT_EQ(run("IMPORT TABLE long FROM '" + dir + "/long.csv';"), 0);
    EXPECT_EQ(describe("WORK", "LONG"), "K N 8,T $ 32767");
    for (const std::string& field : {std::string(32768, 'y'), "\"" + std::string(32768, 'z') + "\""}) {
        write("long.csv", "K,T\n1,a\n2," + field + "\n");
        s()->messages.clear();
        EXPECT_EQ(run("IMPORT TABLE long2 FROM '" + dir + "/long.csv';"), QOVS_RC_INVALID);
        std::vector<std::string> m = messages(QOVS_GROUP_HOST, QOVS_MSG_CSV);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].find("line 3 column 2: field longer than 32767 bytes"), std::string::npos) << m[0];
        EXPECT_EQ(describe("WORK", "LONG2"), "(no table)");
    }
}

/* A table that would not fit in memory is refused before it is written, naming the size it needs. */
TEST_F(CsvTables, ATableTooLargeForMemoryIsRefusedWithItsSize) {
    std::string cols, line(99, ',');
    for (int c = 1; c <= 100; ++c) cols += "C" + std::to_string(c) + " $ 32767 ";
    std::string csv;
    for (int c = 1; c <= 100; ++c) csv += (c > 1 ? ",C" : "C") + std::to_string(c);
    csv += "\n";
    for (int r = 0; r < 20000; ++r) csv += line + "\n";
    write("wide.csv", csv);
    ASSERT_EQ(run("IMPORT TABLE wide FROM '" + dir + "/wide.csv' COLUMNS=(" + cols + ");"), QOVS_RC_INVALID);
    std::vector<std::string> m = messages(QOVS_GROUP_HOST, QOVS_MSG_TABLE);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("WORK.wide: 20000 rows of 3276700 bytes need 65534020000 bytes of memory"), std::string::npos)
        << m[0];
    EXPECT_EQ(describe("WORK", "WIDE"), "(no table)");
}

/* PRINT pads by display width (combining marks take none, wide characters two) and shows line ends escaped. */
TEST_F(CsvTables, PrintAlignsByDisplayWidthAndEscapesLineEnds) {
    write("wide.csv",
          "T,N\n"
          "Gr\xC3\xBC\xC3\x9F" "e,1\n"                 /* 5 columns in 7 bytes */
          "\xE6\x97\xA5\xE6\x9C\xAC,2\n"             /* two wide characters: 4 columns */
          "\"a\nb\",3\n"                              /* shown as a\nb */
          "e\xCC\x81x,4\n");                           /* e, a combining acute accent, x: 2 columns */
    ASSERT_EQ(run("IMPORT TABLE wide FROM '" + dir + "/wide.csv';\nPRINT TABLE wide;"), 0);
    std::vector<std::string> p = printed();
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[3], "Obs  T      N");
    EXPECT_EQ(p[4], "  1  Gr\xC3\xBC\xC3\x9F" "e  1");
    EXPECT_EQ(p[5], "  2  \xE6\x97\xA5\xE6\x9C\xAC   2");
    EXPECT_EQ(p[6], "  3  a\\nb   3");
    EXPECT_EQ(p[7], "  4  e\xCC\x81x     4");
}

/* Files larger than the read buffer: records, quoted fields and CR LF pairs cut by a buffer's end, and a record larger than the buffer. */
TEST_F(CsvTables, RecordsCutByTheReadBufferReadWhole) {
    std::string lf = "K,T,V\n", crlf = "K,T,V\r\n";
    for (int r = 0; r < 70000; ++r) {
        std::string t = r % 3 == 0 ? "\"q \"\"" + std::to_string(r) + "\"\", x\ny\"" : "t" + std::string(static_cast<size_t>(r % 37), 'a');
        std::string row = "k" + std::to_string(r) + "," + t + "," + std::to_string(r) + "." + std::to_string(r % 7 + 1);
        lf += row + "\n";
        crlf += row + "\r\n";
    }
    std::string big(32767, 'b'), wide = "A0";
    for (int c = 1; c < 40; ++c) wide += ",A" + std::to_string(c);
    wide += "\n";
    for (int c = 0; c < 40; ++c) wide += (c ? "," : "") + big;
    wide += "\n";
    ASSERT_GT(lf.size(), 2u << 20);
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {{"line feeds", lf, lf}, {"CR LF", crlf, lf}, {"a record of 1.3 MB", wide, wide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("big.csv", c.in);
        ASSERT_EQ(run("IMPORT TABLE big FROM '" + dir + "/big.csv';\nEXPORT TABLE big TO '" + dir + "/big.out';"), 0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        EXPECT_TRUE(read("big.out") == c.out);
    }
}

/* Numbers read as the nearest double (as strtod reads them, also for long digit strings and exact halfway
   cases); what is not a number in the grammar is refused. */
TEST_F(CsvTables, NumbersReadAsTheNearestDoubleAndOthersAreRefused) {
    const char* const good[] = {"0", "-0", "+7", "00501", "0.1", "-.5", "5.", "123456789012345", "1234567890123456",
                                "0.000000000000001", "99999999999999.9", "3.141592653589793", "2.718281828459045235",
                                "1e5", "1E+05", "1.e3", "-2.5e-3", "4.9406564584124654e-324", "1e-400", "  12  ",
                                "1.7976931348623157e308", "9007199254740993", "0.30000000000000004"};
    std::string csv = "X\n";
    for (const char* g : good) csv += std::string(g) + "\n";
    write("num.csv", csv);
    ASSERT_EQ(run("IMPORT TABLE num FROM '" + dir + "/num.csv' COLUMNS=(X N);"), 0)
        << (s()->messages.empty() ? "" : s()->messages.back().args);
    std::vector<std::vector<uint64_t>> nums;
    describe("WORK", "NUM", &nums);
    ASSERT_EQ(nums.size(), std::size(good));
    for (size_t k = 0; k < nums.size(); ++k) EXPECT_EQ(nums[k][0], bits(std::strtod(good[k], nullptr))) << good[k];

    /* 16 to 19 digits with the point anywhere, and integers halfway between doubles above 2^53 */
    std::vector<std::string> many;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 20000; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string d = std::to_string(x % 10000000000000000000ull);
        d = d.substr(0, 16 + (x >> 60) % 4);
        const size_t at = (x >> 40) % (d.size() + 1);
        many.push_back(at == d.size() ? d : d.substr(0, at) + "." + d.substr(at));
    }
    for (uint64_t base : {1ull << 53, 1ull << 54, 1ull << 60, 1ull << 63})
        for (uint64_t odd = 1; odd < 64; odd += 2) many.push_back(std::to_string(base + odd * (base >> 53)));
    many.push_back("18446744073709551615");
    csv = "X\n";
    for (const std::string& g : many) csv += g + "\n";
    write("many.csv", csv);
    ASSERT_EQ(run("IMPORT TABLE many FROM '" + dir + "/many.csv' COLUMNS=(X N);"), 0);
    std::vector<std::vector<uint64_t>> read;
    describe("WORK", "MANY", &read);
    ASSERT_EQ(read.size(), many.size());
    size_t wrong = 0;
    for (size_t k = 0; k < read.size(); ++k)
        if (read[k][0] != bits(std::strtod(many[k].c_str(), nullptr)) && ++wrong < 10) ADD_FAILURE() << many[k];
    EXPECT_EQ(wrong, 0u);
    for (const char* bad : {"1e", "1e+", ".e1", "1.5.2", "+-5", "--5", "inf", "nan", "0x10", "1e999", "1,5", "1 2", "e5", "5e5e5"}) {
        SCOPED_TRACE(bad);
        write("num.csv", std::string("X\n\"") + bad + "\"\n");
        s()->messages.clear();
        EXPECT_EQ(run("IMPORT TABLE num2 FROM '" + dir + "/num.csv' COLUMNS=(X N);"), QOVS_RC_INVALID);
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_CSV).size(), 1u);
    }
}

TEST_F(CsvTables, BadInputIsRefusedNamingLineAndColumn) {
    struct Case {
        std::string text;
        const char* columns;   /* COLUMNS= list, or "" */
        const char* where;     /* part of the message */
    } cases[] = {
        {"A,B\n1,\"open\n2,3\n", "", "line 2 column 2: quote not closed"},
        {"ID,V\n1,2\n2,abc\n", " COLUMNS=(V N)", "line 3 column 2 (V): 'abc' is not a number"},
        {"ID,V\n1,2\n2,1.5.2\n", " COLUMNS=(ID N V N)", "line 3 column 2 (V)"},
        {"A,B\n1,2\n3,4,5\n", "", "line 3 column 3: more fields than the header's 2"},
        {"A,B\n\"x\ny\",1,2\n", "", "line 3 column 3: more fields"},
        {"A,B\n1,2\n3\n", "", "line 3 column 2 (B): fewer fields"},
        {"A\n\"x\"y\n", "", "line 2 column 1: text after the closing quote"},
        {"A,B\n1,x\"y\n", "", "line 2 column 2: quote inside"},
        {"A,1B\n", "", "line 1 column 2: '1B' is not a column name"},
        {"A,\n", "", "line 1 column 2"},
        {"Key,KEY\n", "", "line 1 column 2 (KEY): column named twice"},
        {"A\nabcdef\n", " COLUMNS=(A $ 3)", "line 2 column 1 (A): text longer than the column's length 3"},
        {"A\n1\n", " COLUMNS=(B N)", "line 1 column 2 (B): COLUMNS= names a column"},
        {"A\n1\n", " COLUMNS=(A N A $ 2)", "line 1 column 1 (A): COLUMNS= declares the column twice"},
        {"", "", "line 1 column 1: no header row"},
        {std::string("A\nx\0y\n", 6), "", "line 2 column 1: NUL character"},
        /* a declared date or datetime column takes its ISO texts, numbers and missing values only */
        {"D\n2025-01-01\n2025-02-30\n", " COLUMNS=(D DATE)", "line 3 column 1 (D): '2025-02-30' is neither a date"},
        {"D\n2025-13-01\n", " COLUMNS=(D DATE)", "line 2 column 1 (D): '2025-13-01' is neither a date"},
        {"D\n2025-01-01T10:00:00\n", " COLUMNS=(D DATE)", "line 2 column 1 (D): '2025-01-01T10:00:00' is neither"},
        {"T\n2025-01-01T24:00:00\n", " COLUMNS=(T DATETIME)", "line 2 column 1 (T): '2025-01-01T24:00:00' is neither"},
        {"T\n2025-01-01T10:00:00.1234567891\n", " COLUMNS=(T DATETIME)", "line 2 column 1 (T)"},
        {"T\n2025-01-01 10:00:00\n", " COLUMNS=(T DATETIME)", "line 2 column 1 (T)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        s()->messages.clear();
        write("bad.csv", c.text);
        EXPECT_EQ(run("IMPORT TABLE work.bad FROM '" + dir + "/bad.csv'" + c.columns + ";"), QOVS_RC_INVALID);
        std::vector<std::string> m = messages(QOVS_GROUP_HOST, QOVS_MSG_CSV);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_NE(m[0].find(dir + "/bad.csv " + c.where), std::string::npos) << m[0];
        EXPECT_EQ(describe("WORK", "BAD"), "(no table)");
    }
    /* a refused import leaves the table it would have replaced as it was */
    write("good.csv", "A\n1\n2\n");
    ASSERT_EQ(run("IMPORT TABLE work.keep FROM '" + dir + "/good.csv';"), 0);
    write("good.csv", "A\n1\nx\n");
    EXPECT_EQ(run("IMPORT TABLE work.keep FROM '" + dir + "/good.csv' COLUMNS=(A N);"), QOVS_RC_INVALID);
    std::vector<std::vector<uint64_t>> nums;
    EXPECT_EQ(describe("WORK", "KEEP", &nums), "A N 8");
    EXPECT_EQ(nums, (std::vector<std::vector<uint64_t>>{{bits(1)}, {bits(2)}}));
}

TEST_F(CsvTables, StatementsThatCannotReachTheirTableFailCleanly) {
    write("ok.csv", "A\n1\n");
    std::string f = "'" + dir + "/ok.csv'";
    struct Case {
        std::string program;
        int32_t number;        /* the message expected */
    } cases[] = {
        {"IMPORT TABLE nolib.t FROM " + f + ";", QOVS_MSG_TABLE},
        {"EXPORT TABLE nolib.t TO '" + dir + "/x.csv';", QOVS_MSG_TABLE},
        {"PRINT TABLE nolib.t;", QOVS_MSG_TABLE},
        {"IMPORT TABLE work.t FROM '" + dir + "/none.csv';", QOVS_MSG_TABLE},
        {"IMPORT TABLE a.b.c FROM " + f + ";", QOVS_MSG_BADVALUE},
        {"IMPORT TABLE toolonglib.t FROM " + f + ";", QOVS_MSG_BADVALUE},
        {"IMPORT TABLE t " + f + ";", QOVS_MSG_STATEMENT},
        {"IMPORT TABLE t FROM " + f + " COLUMNS=(A X);", QOVS_MSG_STATEMENT},
        {"IMPORT TABLE t FROM " + f + " COLUMNS=();", QOVS_MSG_STATEMENT},
        {"IMPORT TABLE t FROM " + f + " COLUMNS=(A $ 0);", QOVS_MSG_BADVALUE},
        {"IMPORT TABLE t FROM " + f + " COLUMNS=(A $ 40000);", QOVS_MSG_BADVALUE},
        {"PRINT TABLE t OBS=-1;", QOVS_MSG_BADVALUE},
        {"PRINT TABLE t OBS=2.5;", QOVS_MSG_BADVALUE},
        {"PRINT t;", QOVS_MSG_STATEMENT},
        {"EXPORT TABLE t TO '';", QOVS_MSG_STATEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        s()->messages.clear();
        EXPECT_EQ(run(c.program), QOVS_RC_INVALID);
        EXPECT_EQ(messages(QOVS_GROUP_HOST, c.number).size(), 1u);
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_IMPORTED).size(), 0u);
    }
    /* an export into a directory that does not exist leaves nothing behind and keeps the table */
    ASSERT_EQ(run("IMPORT TABLE t FROM " + f + ";"), 0);
    s()->messages.clear();
    EXPECT_EQ(run("EXPORT TABLE t TO '" + dir + "/none/x.csv';"), QOVS_RC_INVALID);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_TABLE).size(), 1u);
    EXPECT_EQ(describe("WORK", "T"), "A N 8");
    /* submitted code cannot import, export or print */
    void* env = nullptr;
    ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 1024, &env), 0u);
    ASSERT_EQ(xalinit(env), 0u);
    ASSERT_EQ(xalbufs(env, ("EXPORT TABLE t TO '" + dir + "/sub.csv';").c_str(), -1), 0u);
    EXPECT_EQ(xalstup(env), QOVS_S_STATEMENT);
    EXPECT_EQ(xytrdel(env), 0u);
    struct stat sb;
    EXPECT_NE(stat((dir + "/sub.csv").c_str(), &sb), 0);
}

/* The program quvirel runs the table statements too: exit status 0, or 120 after a refused CSV file. */
TEST(QuvirelTables, ProgramImportsExportsAndRefusesBadInput) {
    std::string bin = binDir() + "/quvirel";
    std::string dir = ::testing::TempDir() + "/quvirel_csv_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    struct Case {
        const char* csv;
        int status;
        const char* output;    /* expected in standard output */
    } cases[] = {
        {"K,V\na,1\nb,.\n", 0, "NOTE: [990-13]"},
        {"K,V\na,1\nb,2,3\n", 120, "line 3 column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        std::ofstream(dir + "/in.csv", std::ios::binary) << c.csv;
        std::ofstream(dir + "/prog.qv") << "LIBRARY out '" << dir << "';\n"
                                        << "IMPORT TABLE t FROM '" << dir << "/in.csv';\n"
                                        << "EXPORT TABLE t TO '" << dir << "/out.csv';\n";
        std::remove((dir + "/out.csv").c_str());
        std::string cmd = bin + " " + dir + "/prog.qv > " + dir + "/stdout.txt 2>&1";
        int w = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(w));
        EXPECT_EQ(WEXITSTATUS(w), c.status);
        std::ifstream out(dir + "/stdout.txt");
        std::string all((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find(c.output), std::string::npos) << all;
        std::ifstream exported(dir + "/out.csv", std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(exported)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, c.status == 0 ? std::string(c.csv) : std::string());
    }
    for (const char* f : {"in.csv", "prog.qv", "stdout.txt", "out.csv"}) std::remove((dir + "/" + f).c_str());
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace

/* The format names of a table's columns, comma-separated ("" for a column without one). */
std::string formats(const char* lib, const char* member) {
    int32_t n = 0;
    XoTable* t = openTable(lib, member, &n);
    if (t == nullptr) return "(no table)";
    std::string out;
    for (int32_t v = 1; v <= n; ++v) {
        XoVarDesc d;
        EXPECT_EQ(xvname(t, v, &d), XO_OK);
        out +=
            (v > 1 ? "," : "") + (d.format != nullptr ? std::string(d.format, static_cast<size_t>(d.formatLen)) : "");
    }
    EXPECT_EQ(xoclose(t, 0), XO_OK);
    return out;
}

/*
** ISO 8601 dates (days since 1960-01-01) and datetimes (seconds) read from
** columns declared DATE and DATETIME or inferred from their texts, and
** written back as the same texts by an export, the column keeping a format
** that shows dates.
*/
TEST_F(CsvTables, IsoDatesReadAsTheirNumbersAndExportAsTheSameText) {
    struct Case {
        const char* date;     /* a date text */
        double days;          /* its days */
        const char* datetime; /* a datetime text */
        double seconds;       /* its seconds */
    } cases[] = {
        {"1960-01-01", 0, "1960-01-01T00:00:00", 0},
        {"1959-12-31", -1, "1959-12-31T23:59:59", -1},
        {"2025-01-01", 23742, "2025-01-01T06:30:15", 23742.0 * 86400 + 6 * 3600 + 30 * 60 + 15},
        {"2000-02-29", 14669, "2000-02-29T12:00:00.5", 14669.0 * 86400 + 43200.5},
        {"1900-03-01", -21855, "1900-03-01T00:00:00.125", -21855.0 * 86400 + 0.125},
        {"0001-01-01", -715509, "2024-12-31T23:59:59.999", (23741.0 * 86400 + 86399) + 0.999},
        {"9999-12-31", 2936549, "1960-01-01T00:00:00.1", 0.1},
    };
    std::string csv = "D,T\n", dates = "D\n";
    std::vector<std::vector<uint64_t>> want;
    for (const Case& c : cases) {
        csv += std::string(c.date) + "," + c.datetime + "\n";
        want.push_back({bits(c.days), bits(c.seconds)});
    }
    csv += ".,.\n";
    want.push_back({0xFFFFFE0000000000ull, 0xFFFFFE0000000000ull});
    write("dates.csv", csv);
    for (const char* columns : {"", " COLUMNS=(D DATE, T DATETIME)"}) {
        SCOPED_TRACE(columns);
        ASSERT_EQ(run("IMPORT TABLE d FROM '" + dir + "/dates.csv'" + columns +
                      ";\n"
                      "EXPORT TABLE d TO '" +
                      dir + "/out.csv';"),
                  0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        std::vector<std::vector<uint64_t>> got;
        EXPECT_EQ(describe("WORK", "D", &got), "D N 8,T N 8");
        EXPECT_EQ(got, want);
        EXPECT_EQ(formats("WORK", "D"), "E8601DA,E8601DT");
        EXPECT_EQ(read("out.csv"), csv);
    }
}

/*
** What a date column takes besides its ISO texts, and what makes a column
** text: numbers in a declared date column, dates as their midnight in a
** datetime column (inferred when a datetime comes after dates), a mix of
** dates and numbers, a quoted date or a zone suffix inferred as text.
*/
TEST_F(CsvTables, DateColumnsTakeNumbersAndMidnightsAndMixesAreText) {
    struct Case {
        const char* what;
        std::string csv;
        const char* columns;
        const char* kinds;                     /* describe() of the table */
        const char* formats;                   /* its formats */
        std::vector<std::vector<double>> rows; /* its numbers */
    } cases[] = {
        {"numbers in a declared date column",
         "D\n23742\n2025-01-02\n",
         " COLUMNS=(D DATE)",
         "D N 8",
         "E8601DA",
         {{23742}, {23743}}},
        {"a date in a declared datetime column",
         "T\n2025-01-01\n",
         " COLUMNS=(T DATETIME)",
         "T N 8",
         "E8601DT",
         {{23742.0 * 86400}}},
        {"a datetime after dates", "T\n1960-01-02\n\n1960-01-01T00:00:01\n", "", "T N 8", "E8601DT", {{86400}, {1}}},
        {"missing values before dates", "D\n.\n1960-01-02\n", "", "D N 8", "E8601DA", {{std::nan("")}, {1}}},
        {"numbers after dates", "D,N\n1960-01-02,1\n7,2\n", "", "D $ 10,N N 8", ",", {{1}, {2}}},
        {"dates after numbers", "D,N\n7,1\n1960-01-02,2\n", "", "D $ 10,N N 8", ",", {{1}, {2}}},
        {"a quoted date", "D,N\n\"1960-01-02\",1\n", "", "D $ 10,N N 8", ",", {{1}}},
        {"a zone suffix", "D,N\n1960-01-02T00:00:00Z,1\n", "", "D $ 20,N N 8", ",", {{1}}},
        {"no such day", "D,N\n2025-02-29,1\n", "", "D $ 10,N N 8", ",", {{1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("mix.csv", c.csv);
        ASSERT_EQ(run("IMPORT TABLE m FROM '" + dir + "/mix.csv'" + c.columns + ";"), 0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        std::vector<std::vector<uint64_t>> got, want;
        EXPECT_EQ(describe("WORK", "M", &got), c.kinds);
        EXPECT_EQ(formats("WORK", "M"), c.formats);
        for (const std::vector<double>& r : c.rows) {
            want.emplace_back();
            for (double v : r) want.back().push_back(std::isnan(v) ? 0xFFFFFE0000000000ull : bits(v));
        }
        EXPECT_EQ(got, want);
    }
}

/*
** A value of a date column that no ISO text gives back exactly (a part of a
** day, a fraction of a second past nine digits, a year past 9999) is
** exported as its number, and read back to the same bits.
*/
TEST_F(CsvTables, DateValuesWithoutAnExactTextExportAsNumbers) {
    /* a half day, ten digits of a second; a day after 9999-12-31, a third of a second; a day before 0001-01-01 */
    const std::string csv = "D,T\n0.5,0.1234567891\n2936550,0.3333333333333333\n-715510,253717920000\n";
    write("num.csv", csv);
    ASSERT_EQ(run("IMPORT TABLE d FROM '" + dir +
                  "/num.csv' COLUMNS=(D DATE, T DATETIME);\n"
                  "EXPORT TABLE d TO '" +
                  dir +
                  "/out.csv';\n"
                  "IMPORT TABLE e FROM '" +
                  dir + "/out.csv' COLUMNS=(D DATE, T DATETIME);"),
              0)
        << (s()->messages.empty() ? "" : s()->messages.back().args);
    EXPECT_EQ(read("out.csv"), csv);
    std::vector<std::vector<uint64_t>> d, e;
    describe("WORK", "D", &d);
    describe("WORK", "E", &e);
    EXPECT_EQ(d, e);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[1][1], bits(1.0 / 3));
}

/*
** MISSING= is the text of the standard missing value in an export, numbers,
** dates and datetimes alike; the special missing values keep their forms. A
** text that would end the field or the line is refused before anything is
** written.
*/
TEST_F(CsvTables, MissingTextOfAnExportIsItsOption) {
    write("src.csv", "N,D,S\n.,.,x\n.A,2025-01-01,.\n1,.,y\n");
    struct Case {
        const char* option;
        const char* csv;
    } cases[] = {
        {"", "N,D,S\n.,.,x\n.A,2025-01-01,\".\"\n1,.,y\n"},
        {" MISSING='.'", "N,D,S\n.,.,x\n.A,2025-01-01,\".\"\n1,.,y\n"},
        {" MISSING=''", "N,D,S\n,,x\n.A,2025-01-01,\".\"\n1,,y\n"},
        {" MISSING='NA'", "N,D,S\nNA,NA,x\n.A,2025-01-01,\".\"\n1,NA,y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_EQ(run("IMPORT TABLE t FROM '" + dir +
                      "/src.csv' COLUMNS=(D DATE, S $ 1);\n"
                      "EXPORT TABLE t TO '" +
                      dir + "/out.csv'" + c.option + ";"),
                  0)
            << (s()->messages.empty() ? "" : s()->messages.back().args);
        EXPECT_EQ(read("out.csv"), c.csv);
    }
    for (const char* bad : {" MISSING=','", " MISSING='\"'", " MISSING=1", " MISSING"}) {
        SCOPED_TRACE(bad);
        std::remove((dir + "/bad.csv").c_str());
        EXPECT_NE(
            run("IMPORT TABLE t FROM '" + dir + "/src.csv';\nEXPORT TABLE t TO '" + dir + "/bad.csv'" + bad + ";"), 0);
        EXPECT_EQ(read("bad.csv"), "");
    }
}
