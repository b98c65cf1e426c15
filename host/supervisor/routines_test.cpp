/*
** Tests of the supervisor routines called directly: options, system
** options, host and macro variables, writers with the host's format
** extensions, host messages, host pools and routes.
*/
#include <cmath>
#include <cstring>

#include "supfixture.h"

namespace {

// Calls supervisor routines directly, with no procedure step running, and compares their status
// codes and output arguments with the values expected. The tests read and change the fixture's
// session through s(), so one call often sets up the state that the next one reads. Status 0 means
// success. A call whose output is read next is mostly under ASSERT, which ends the test before a
// stale output can be judged.
TEST_F(SupervisorTest, OptionsByKindAndTheirFailures) {
    int32_t on = -1;
    ASSERT_EQ(xoptbgt("generic", -1, &on), 0u);
    // The start value -1 shows that the call wrote the 0, which setDefaultOptions gives GENERIC.
    // The lower-case name finds the same option.
    EXPECT_EQ(on, 0);
    // The 7 is the length of the name; -1 elsewhere takes the text up to its terminator.
    ASSERT_EQ(xoptbst("GENERIC", 7, 1), 0u);
    ASSERT_EQ(xoptbgt("GENERIC", -1, &on), 0u);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(xoptcst("INTERVALDS", -1, "lib.t1 lib.t2", -1), 0u);
    const char* v = nullptr;
    int64_t len = 0;
    ASSERT_EQ(xoptcgt("INTERVALDS", -1, &v, &len), 0u);
    EXPECT_EQ(std::string(v, static_cast<size_t>(len)), "lib.t1 lib.t2");
    int64_t n = 0;
    ASSERT_EQ(xoptigt("PAGESIZE", -1, &n), 0u);
    EXPECT_EQ(n, 60);
    // The calls run in order while the table is initialised, so the loop only compares stored
    // statuses. The rows cover an unknown name, a getter of the wrong kind, null pointers and
    // lengths below -1.
    struct Bad {
        QovStatus got;
        QovStatus want;
    } bad[] = {
        {xoptbgt("NOSUCH", -1, &on), QOVS_S_NOOPTION},
        {xoptbgt("DEBUG", -1, &on), QOVS_S_OPTIONTYPE},
        {xoptcgt("LINESIZE", -1, &v, &len), QOVS_S_OPTIONTYPE},
        {xoptigt("GENERIC", -1, &n), QOVS_S_OPTIONTYPE},
        {xoptbgt(nullptr, -1, &on), QOV_S_BADARG},
        {xoptbgt("GENERIC", -1, nullptr), QOV_S_BADARG},
        {xoptcst("DEBUG", -2, "x", 1), QOV_S_BADARG},
        {xoptcst("DEBUG", -1, "x", -5), QOV_S_BADARG},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bad[i].got, bad[i].want);
    }
}

TEST_F(SupervisorTest, SystemOptionsByNumberOrName) {
    double d = 0;
    // Number 0 leaves the choice to the name; the calls below pass a number and a null name.
    ASSERT_EQ(xyrngef(0, "THREADS", -1, &d), 0u);
    EXPECT_EQ(d, 1);
    ASSERT_EQ(xyrngef(QOVS_OPT_CPUCOUNT, nullptr, 0, &d), 0u);
    // The default comes from the machine's hardware threads, or 1 when that count is unknown, so
    // only a lower bound holds everywhere.
    EXPECT_GE(d, 1);
    int64_t p = 0;
    ASSERT_EQ(xyrn6gf(QOVS_OPT_LINESIZE, nullptr, 0, &p), 0u);
    EXPECT_EQ(p, 132);
    /* character option: blank-padded into the buffer; too small gives the needed length */
    char buf[8];
    int64_t len = 0;
    ASSERT_EQ(xyrcgef(QOVS_OPT_SQLGEN, nullptr, 0, buf, sizeof buf, &len), 0u);
    // DBMS fills 4 bytes and blanks the other 4. No terminator is written, hence the explicit
    // count of 8.
    EXPECT_EQ(std::string(buf, 8), "DBMS    ");
    EXPECT_EQ(len, 4);
    EXPECT_EQ(xyrcgef(QOVS_OPT_SQLGEN, nullptr, 0, buf, 3, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(xyrngef(12345, nullptr, 0, &d), QOVS_S_NOOPTION);
    EXPECT_EQ(xyrngef(QOVS_OPT_SQLGEN, nullptr, 0, &d), QOVS_S_OPTIONTYPE);
    EXPECT_EQ(xyrcgef(QOVS_OPT_THREADS, nullptr, 0, buf, sizeof buf, &len), QOVS_S_OPTIONTYPE);
}

TEST_F(SupervisorTest, HostVariableTooSmallReportsNeededLength) {
    // The key is stored in upper case, as the SET statement does, and the lower-case lookup below
    // still finds it.
    s()->hostVars["GRIDHOST"] = "node-17.example";
    char buf[32];
    int64_t len = -1;
    EXPECT_EQ(wzosvar("GRIDHOST", -1, buf, 4, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 15);
    // Exactly 15 bytes are enough for the 15-byte value, so no room is needed for a terminator.
    ASSERT_EQ(wzosvar("gridhost", -1, buf, 15, &len), 0u);
    EXPECT_EQ(std::string(buf, 15), "node-17.example");
    EXPECT_EQ(wzosvar("QOVS_NEVER_SET_ANYWHERE", -1, buf, sizeof buf, &len), QOVS_S_NOVARIABLE);
    EXPECT_EQ(len, 0);
    /* an empty value fits a buffer of no bytes */
    s()->hostVars["EMPTY"] = "";
    EXPECT_EQ(wzosvar("EMPTY", -1, nullptr, 0, &len), 0u);
    EXPECT_EQ(len, 0);
    // X was not set here, yet the result is a bad argument: a null buffer with a non-zero size is
    // refused ahead of the lookup.
    EXPECT_EQ(wzosvar("X", -1, nullptr, 4, &len), QOV_S_BADARG);
}

TEST_F(SupervisorTest, MacroVariablesNumericTextMissingAndBadNames) {
    ASSERT_EQ(xyrnset(nullptr, "_testthread", -1, 1, 0), 0u);
    // The lengths limit both texts: 10 of the 12 value bytes are taken, which drops the two
    // trailing blanks.
    ASSERT_EQ(xyrcset(nullptr, "NAME_T", 6, "text value  ", 10, 1), 0u);
    double missing = std::nan("");
    ASSERT_EQ(xyrnset(nullptr, "gone", -1, missing, 4), 0u);
    double d = 0;
    ASSERT_EQ(xjsymgn(nullptr, "_TESTTHREAD", -1, &d, 0x4c, 0), 0u);
    EXPECT_EQ(d, 1);
    ASSERT_EQ(xjsymgn(nullptr, "gone", -1, &d, 0x4c, 0), 0u);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(d));
    // One extra letter must miss; a stored name that is only a prefix does not match.
    EXPECT_EQ(xjsymgn(nullptr, "_testthreadX", -1, &d, 0x4c, 0), QOVS_S_NOVARIABLE);
    EXPECT_EQ(xjsymgn(nullptr, "NAME_T", -1, &d, 0x4c, 0), QOVS_S_OPTIONTYPE);
    char* t = nullptr;
    int64_t len = 0;
    ASSERT_EQ(xjsymgc(nullptr, "name_t", -1, &t, &len, 0x4c, 0), 0u);
    EXPECT_EQ(std::string(t, static_cast<size_t>(len)), "text value");
    // Text handed out by xjsymgc is released with xjsymfr, here before t is reused.
    xjsymfr(t);
    ASSERT_EQ(xjsymgc(nullptr, "SYSUSERID", 9, &t, &len, 89, 0), 0u);
    EXPECT_GT(len, 0);
    xjsymfr(t);
    // In turn: empty, leading digit, semicolon, quote, blank, and a name of 33 characters. Both
    // setters must refuse each one.
    for (const char* bad : {"", "9lives", "a;b", "a'b", "has space", "x23456789012345678901234567890123"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(xyrnset(nullptr, bad, -1, 1, 0), QOV_S_BADARG);
        EXPECT_EQ(xyrcset(nullptr, bad, -1, "v", 1, 1), QOV_S_BADARG);
    }
}

TEST_F(SupervisorTest, WritersUseHostPrefixesAndNeverPassPercentN) {
    // Each %n ends a line, so "%n%s%nend" with "mid" gives an empty line, "mid" and "end". The
    // %1z, %2z and %3z marks add the prefix and set the level to 4, 3 or 2; plain text has level
    // 1.
    struct Case {
        const char* format;
        const char* arg;
        std::vector<std::string> lines;
        int32_t level;
    } cases[] = {
        {"%1zFailed %s.", "here", {"ERROR: Failed here."}, 4},
        {"%2zCareful.", "", {"WARNING: Careful."}, 3},
        {"%3zNote %s", "x", {"NOTE: Note x"}, 2},
        {"%n%s%nend", "mid", {"", "mid", "end"}, 1},
        {"100%% %s", "done", {"100% done"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        s()->lines.clear();
        ASSERT_EQ(xpslog(c.format, c.arg), 0u);
        std::vector<std::string> got;
        for (const qovs::LogLine& l : s()->lines) {
            got.push_back(l.text);
            EXPECT_EQ(l.route, 1);
            EXPECT_EQ(l.level, c.level);
        }
        EXPECT_EQ(got, c.lines);
    }
    /* print route and selection */
    s()->lines.clear();
    // xpselec returns the selection that was in force before the call: -1 is the log, -2 the print
    // route.
    EXPECT_EQ(xpselec(nullptr, -2), -1);
    xpsout("to print");
    // Passing 0 is not a mere query: it returns -2 and also moves output back to the log, as the
    // route of the next line shows.
    EXPECT_EQ(xpselec(nullptr, 0), -2);
    xpsout("to log");
    ASSERT_EQ(s()->lines.size(), 2u);
    EXPECT_EQ(s()->lines[0].route, 2);
    EXPECT_EQ(s()->lines[1].route, 1);
    // With a print writer given, the 99 does not become the selection; -2 does.
    EXPECT_EQ(xpselec(xpprnl(0), 99), -1);
    EXPECT_EQ(s()->selected, -2);
}

TEST_F(SupervisorTest, MessagesRecordGroupNumberAndArguments) {
    ASSERT_EQ(xpmlog(167, 2700, "%d %s", 1088, "internal yxucode submission"), 0u);
    ASSERT_EQ(xpmlog(975, 2000, nullptr), 0u);
    ASSERT_EQ(s()->messages.size(), 2u);
    EXPECT_EQ(s()->messages[0].group, 167);
    EXPECT_EQ(s()->messages[0].number, 2700);
    EXPECT_EQ(s()->messages[0].args, "1088 internal yxucode submission");
    EXPECT_EQ(s()->messages[1].group, 975);
    EXPECT_EQ(s()->messages[1].args, "");
    /* an argument holding a percent sign is written as it stands */
    ASSERT_EQ(xpmlog(598, 5800, "%s", "/dir/%s%n"), 0u);
    EXPECT_EQ(s()->messages[2].args, "/dir/%s%n");
    ASSERT_EQ(xprrlog(QOV_S_NOMEM), 0u);
    EXPECT_NE(s()->lines.back().text.find("0x803FC002"), std::string::npos);
}

TEST_F(SupervisorTest, HostPoolsAllocateZeroedGrowAndRefuseForeignBlocks) {
    QovsHostPool* p = wmrpc(0, 1024, 0x5004, nullptr);
    ASSERT_NE(p, nullptr);
    auto* b = static_cast<unsigned char*>(p->alloc(p, 64, 0x2000));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0);
    std::memset(b, 7, 64);
    auto* g = static_cast<unsigned char*>(xmrealc(p, b, 64, 256, 2));
    ASSERT_NE(g, nullptr);
    // Growing from 64 to 256 bytes keeps the old content up to byte 63 and zeroes the new part
    // from byte 64.
    EXPECT_EQ(g[63], 7);
    EXPECT_EQ(g[64], 0);
    int foreign = 0;
    EXPECT_EQ(xmrealc(p, &foreign, 4, 8, 2), nullptr);
    p->free(p, &foreign, 4, 0);    /* ignored: not the pool's block */
    // g replaces b after the reallocation, so g is freed, with its new size of 256.
    p->free(p, g, 256, 0);
    EXPECT_EQ(p->alloc(p, 0, 0), nullptr);
    EXPECT_EQ(xmpoold(p), 0u);
    QovsHostPool* q = xmpoolc(16384, 16384, 6);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->alloc(q, 100, 0x2002), nullptr);   /* freed with the pool */
    EXPECT_EQ(xmpoold(q), 0u);
    // A zeroed structure that no pool routine created must be refused, not torn down.
    QovsHostPool fake{};
    EXPECT_EQ(xmpoold(&fake), QOV_S_BADARG);
    void* bound = nullptr;
    EXPECT_EQ(vir2g(reinterpret_cast<void*>(&xinit), &bound, nullptr, nullptr), 0u);
    EXPECT_EQ(bound, reinterpret_cast<void*>(&xinit));
    EXPECT_EQ(vir2g(nullptr, &bound, nullptr, nullptr), QOV_S_BADARG);
    // bound still held the address of xinit, so null here proves that the failing call cleared it.
    EXPECT_EQ(bound, nullptr);
}

TEST_F(SupervisorTest, RoutinesOfATaskRefuseOutsideAStep) {
    void* r = nullptr;
    // The session has a current task only between enterTask and leaveTask, so routines that need
    // one must report its absence.
    EXPECT_EQ(xytcur(), nullptr);
    EXPECT_EQ(xytexit(&xinit), QOVS_S_NOSTEP);
    EXPECT_EQ(wtrscrt(nullptr, nullptr, &r), QOVS_S_NOSTEP);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(xytngl(nullptr, "_ZQOVECINTC_", -1, 1, &r, nullptr), QOVS_S_NOSTEP);
    EXPECT_EQ(xmtaloc(16, 0x3006), nullptr);
    xinit();   /* nothing to set up: no step */
    QOVJournal* j = nullptr;
    // Unlike the task routines above, a journal can be created with no step running. The caller
    // ends it through its own destroy pointer.
    ASSERT_EQ(wrjnlc("CINTCJnl", -1, &j), 0u);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->mark, QOV_JOURNAL_MARK);
    j->destroy(j);
    EXPECT_EQ(wrjnlc("", -1, &j), QOV_S_BADARG);
}

}  // namespace
