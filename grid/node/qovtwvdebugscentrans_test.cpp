/*
** The scenario-transfer trace and the debug records: the trace file's
** name on each role, a trace that starts empty and disappears when nothing
** was written, the exact text of its records and their echo lines, and the
** debug records' lines.
*/
#include "grid/node/qovtwvdebugscentrans.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/testkit/boundhandle.h"
#include "host/testkit/testkit.h"
#include "qovext.h"

namespace {

// Checks the exact file text and echo lines of the trace and of the debug records, each test in a
// directory of its own under /tmp. The trace is one global per process, so the fixtures end it
// before their directory goes and no test inherits it from another. OpenTrace adds a kernel whose
// captured journal lines can be compared, and withoutDates() takes out the part of the text that
// changes from run to run. The tests read files back whole, so a missing, extra or misordered
// record shows up as a difference.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/ostrel_scentrans_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d != nullptr ? d : "";
    }
    ~TempDir() {
        // Must come before the removal: the trace's clean-up works on a file in this directory. It
        // does nothing when the test has already ended the trace.
        qovtwvDebugScenTransTerm();
        // An empty path means that mkdtemp failed, and then there is nothing to remove.
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A marker instead of an empty string, so that a file that was never made cannot pass for an
    // empty one in a comparison.
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

DebugScenTransParams params(const std::string& dir, int32_t general, QOVJournal* j = nullptr) {
    DebugScenTransParams p{};
    p.traceSwitch = 1;
    p.jobText = "J42";
    p.nodeJournal = j;
    p.rank = 3;
    p.general = general;
    // Keeps only a pointer into dir, so the string passed in must live as long as the parameters
    // are used. This is why callers pass a named string and not a temporary.
    p.directory = dir.c_str();
    return p;
}

/* the record text with its date line taken out, checked to be there and of the right form */
std::string withoutDates(const std::string& text) {
    // A date line of another form does not match, stays in the text and breaks the comparison. A
    // record without a date line would go unnoticed here, so the first record test counts the
    // lines as well.
    static const std::regex date("Date/Time: \\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}[+-]\\d{4}\n");
    return std::regex_replace(text, date, "");
}

TEST(ScenarioTransferTrace, EachRoleNamesItsFileAndATraceWithoutRecordsLeavesNone) {
    TempDir t;
    struct Case {
        int32_t general;
        const char* name;
    };
    for (const Case c : {Case{1, "qovtwv_debugscentrans_J42_R"}, Case{0, "qovtwv_debugscentrans_J42_W3"}}) {
        SCOPED_TRACE(c.name);
        const std::string file = t.path + "/" + c.name;
        // Puts a file under the name the trace will use, to show that the set-up removes old
        // content and does not append to it.
        std::ofstream(file) << "left by an earlier run";
        const DebugScenTransParams p = params(t.path, c.general);
        ASSERT_EQ(qovtwvDebugScenTransInit(&p), QOV_OK);
        ASSERT_NE(qovTwvDebugScenTrans, nullptr);
        EXPECT_EQ(std::string(qovtwvDebugScenTransLogName()), file);
        // Compares with the real length of the path, which shows that the stored length leaves out
        // the terminating null.
        EXPECT_EQ(qovtwvDebugScenTransLogNameLength(), static_cast<int32_t>(file.size()));
        EXPECT_FALSE(exists(file)) << "the trace starts empty";
        qovtwvDebugScenTransTerm();
        EXPECT_EQ(qovTwvDebugScenTrans, nullptr);
        EXPECT_FALSE(exists(file));
        EXPECT_EQ(qovtwvDebugScenTransLogName(), nullptr);
    }
    /* no switch, or no job identifier: no trace; the records then do nothing */
    DebugScenTransParams off = params(t.path, 1);
    off.traceSwitch = 0;
    ASSERT_EQ(qovtwvDebugScenTransInit(&off), QOV_OK);
    EXPECT_EQ(qovTwvDebugScenTrans, nullptr);
    DebugScenTransParams noJob = params(t.path, 1);
    noJob.jobText = nullptr;
    ASSERT_EQ(qovtwvDebugScenTransInit(&noJob), QOV_OK);
    EXPECT_EQ(qovTwvDebugScenTrans, nullptr);
    // Passes when it simply returns: there is no trace to write to, so the null test at the start
    // of the writer is what is exercised.
    qovtwvDebugScenTransFinish_helper(__FILE__, __LINE__, 0, 0, 12);
    /* a directory where the file cannot be made fails the set-up and leaves no trace */
    const std::string missing = t.path + "/no/such/dir";
    // The open makes a missing file but not missing directories, so the set-up fails at its trial
    // open. The null pointer checked below shows that the half-made state was taken down again.
    const DebugScenTransParams bad = params(missing, 1);
    EXPECT_NE(qovtwvDebugScenTransInit(&bad), QOV_OK);
    EXPECT_EQ(qovTwvDebugScenTrans, nullptr);
}

/* a Captain's trace set up in a directory of its own, echoing to the kernel's journal; nothing captured yet */
struct OpenTrace {
    qovt::Kernel k;
    const qovt::BoundHandle bound{k.h};
    TempDir t;
    // Remembered for the test to assert on, as the fatal googletest assertions cannot be used in a
    // constructor.
    bool opened = false;
    std::string file;
    OpenTrace() {
        const DebugScenTransParams p = params(t.path, 0, k.h->defaultJournal);
        // Both parts are needed, because the set-up also returns QOV_OK when it makes no trace.
        opened = qovtwvDebugScenTransInit(&p) == QOV_OK && qovTwvDebugScenTrans != nullptr;
        // Copied into a string, since the returned pointer ends with the trace and the tests look
        // at the file after that.
        if (opened) file = qovtwvDebugScenTransLogName();
        k.captured.lines.clear();
    }
};

TEST(ScenarioTransferTrace, RecordsKeepTheirTextsAndEchoTheirLinesAndTheFileStays) {
    OpenTrace o;
    ASSERT_TRUE(o.opened);
    qovt::Kernel& k = o.k;
    const std::string& file = o.file;
    qovtwvDebugScenTransNumDSVars_helper("qovrbridge.cpp", 10, 0, 4, 12, 0, 3);
    qovtwvDebugScenTransNumDSVarsSt_helper("qovrbridge.cpp", 11, 0, 4, 12, 0, 3, 0x803FC009u);
    qovtwvDebugScenTransOutputSt_helper("qovrbridge.cpp", 12, 0, 4, 12, 0, 0x843FE802u);
    // Three different values in the order remain_in, bufSize, bytesWaiting, so that a swapped
    // label or value changes the text.
    qovtwvDebugScenTransBlockWriteCheck_helper("qovrbridge.cpp", 13, 0, 4, 12, 400, 144, 56);
    // Status 0 must still be printed, as status:0x00000000; it is not treated as "no status".
    qovtwvDebugScenTransFinishSt_helper("qovrbridge.cpp", 14, 0, 4, 12, 0);
    qovtwvDebugScenTransCtxFinishError_helper("qovrbridge.cpp", 15, 0, 4, 12, 2);
    const std::string want =
        "\n\n[QOVTwvBridgeVariables]\nrankId: 4\ntype: 12\npeer: 0\nnumDsVars: 3\n"
        "\n\n[QOVTwvBridgeVariables]\nrankId: 4\ntype: 12\npeer: 0\nnumDsVars: 3\nstatus:0x803fc009\n"
        "\n\n[QOVTwvBridgeSetOutput]\nrankId: 4\ntype:12\npeer:0\nstatus:0x843fe802\n"
        "\n\nrankId: 4\ntype:12\nremain_in:400\nbufSize:144\nbytesWaiting:56\n"
        "\n\n[QovDSTypeFinish]\nrankId: 4\ntype:12\nstatus:0x00000000\n"
        "\n\nrankId: 4\ntype:12\ndsUtilWrErrCnt:2\n";
    const std::string text = slurp(file);
    EXPECT_EQ(withoutDates(text), want);
    size_t dates = 0;
    for (size_t at = text.find("Date/Time: "); at != std::string::npos; at = text.find("Date/Time: ", at + 1)) ++dates;
    EXPECT_EQ(dates, 6u) << "one date line per record";
    EXPECT_EQ(qovtwvDebugScenTransRecordCount(), 6);
    const std::wstring lines[] = {
        L"[QOVTwvBridgeVariables] File: qovrbridge.cpp Line: 10 rankId:4 type:12 peer:0 numDsVars:3",
        L"[QOVTwvBridgeVariables] File: qovrbridge.cpp Line: 11 rankId:4 type:12 peer:0 numDsVars:3 status:0x803fc009",
        L"[QOVTwvBridgeSetOutput] File: qovrbridge.cpp Line: 12 rankId:4 type:12 peer:0 status:0x843fe802",
        L"File: qovrbridge.cpp Line: 13 rankId:4 type:12 remain_in:400 bufSize:144 bytesWaiting:56",
        L"[QovDSTypeFinish] File: qovrbridge.cpp Line: 14 rankId:4 type:12 status:0x00000000",
        L"File: qovrbridge.cpp Line: 15 rankId:4 type:12 dsUtilWrErrCnt:2"};
    // Stops the test on a wrong count, as the loop below would otherwise index past the captured
    // lines.
    ASSERT_EQ(k.captured.lines.size(), std::size(lines));
    for (size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(k.captured.lines[i].text, L"INFO: " + lines[i]);
        EXPECT_EQ(k.captured.lines[i].level, QOV_LVL_INFO);
    }
    /* the common entry: file, line and a traceback; its echo only to the journal given with it */
    k.captured.lines.clear();
    qovtwvDebugScenTrans_helper("ostrelcds.cpp", 99, nullptr);
    EXPECT_TRUE(k.captured.lines.empty());
    // Records are only appended, so the six earlier ones must still be the start of the text; what
    // follows them is the new record.
    const std::string more = withoutDates(slurp(file)).substr(want.size());
    // rfind with position 0 tests for a prefix. The stack text after "Traceback:" differs between
    // builds and is not compared.
    EXPECT_EQ(more.rfind("\n\nFile: ostrelcds.cpp\nLine: 99\nTraceback:", 0), 0u) << more;
    qovtwvDebugScenTransTerm();
    EXPECT_TRUE(exists(file)) << "a trace with records stays";
}

/* the records of one or three sizes and the finishing ones: each names its own fields and keeps its tag, or has none */
TEST(ScenarioTransferTrace, SizeAndFinishRecordsNameTheirFieldAndTag) {
    OpenTrace o;
    ASSERT_TRUE(o.opened);
    qovt::Kernel& k = o.k;
    const std::string& file = o.file;
    // 5000000000 does not fit in 32 bits, so a size narrowed on its way to the file or the echo
    // would show here.
    qovtwvDebugScenTransWriteBuffer_helper("qovrds.cpp", 20, 0, 3, 7, 5000000000LL);
    qovtwvDebugScenTransBlockWriteNoop_helper("qovrds.cpp", 21, 0, 3, 7, 17);
    qovtwvDebugScenTransBlockFinish_helper("qovrds.cpp", 22, 0, 3, 7, 9);
    qovtwvDebugScenTransFromFileReadLen_helper("qovrds.cpp", 23, 0, 3, 7, 64);
    qovtwvDebugScenTransFinish_helper("qovrds.cpp", 24, 0, 3, 7);
    qovtwvDebugScenTransCtxFinishNoErrorSt_helper("qovrds.cpp", 25, 0, 3, 7, 0x843FE802u);
    // Uses the same three-size helper as the check record but in another order, bufSize,
    // buf_remain, remain_in; the distinct values 144, 40 and 400 pin it.
    qovtwvDebugScenTransBlockWriteBuffer_helper("qovrds.cpp", 26, 0, 3, 7, 144, 40, 400);
    const std::string want =
        "\n\n[QovTwvWriteDSBuffer]\nrankId: 3\ntype:7\nsize_in:5000000000\n"
        "\n\nrankId: 3\ntype:7\nsize_in:17\n"
        "\n\n[qovDSBufferBlockFinish]\nrankId: 3\ntype:7\nbytesWaiting:9\n"
        "\n\n[qovDSBufferBlockWriteFromFile]\nrankId: 3\ntype:7\nlength:64\n"
        "\n\n[QovDSTypeFinish]\nrankId: 3\ntype:7\n"
        "\n\n[QovDSTypeCtxFinish]\nrankId: 3\ntype:7\nstatus:0x843fe802\n"
        "\n\nrankId: 3\ntype:7\nbufSize:144\nbuf_remain:40\nremain_in:400\n";
    EXPECT_EQ(withoutDates(slurp(file)), want);
    const std::wstring lines[] = {
        L"[QovTwvWriteDSBuffer] File: qovrds.cpp Line: 20 rankId:3 type:7 size_in:5000000000",
        L"File: qovrds.cpp Line: 21 rankId:3 type:7 size_in:17",
        L"[qovDSBufferBlockFinish] File: qovrds.cpp Line: 22 rankId:3 type:7 bytesWaiting:9",
        L"[qovDSBufferBlockWriteFromFile] File: qovrds.cpp Line: 23 rankId:3 type:7 length:64",
        L"[QovDSTypeFinish] File: qovrds.cpp Line: 24 rankId:3 type:7",
        L"[QovDSTypeCtxFinish] File: qovrds.cpp Line: 25 rankId:3 type:7 status:0x843fe802",
        L"File: qovrds.cpp Line: 26 rankId:3 type:7 bufSize:144 buf_remain:40 remain_in:400"};
    ASSERT_EQ(k.captured.lines.size(), std::size(lines));
    for (size_t i = 0; i < std::size(lines); ++i) EXPECT_EQ(k.captured.lines[i].text, L"INFO: " + lines[i]);
    qovtwvDebugScenTransTerm();
}

TEST(DebugRecords, EachRecordIsItsCodeLineThenOnePartPerValueOnOneLine) {
    TempDir t;
    struct Case {
        int32_t code;
        std::vector<int32_t> values;
        const char* lines;
    };
    // The last case has a code without a part format: its value 7 must not appear, and its two
    // newlines are the one after the head and the one that closes the record.
    const Case cases[] = {
        {0, {0}, "[mcode:0][n:1]\n[0][task:0]\n"},
        {1, {3}, "[mcode:1][n:1]\n[1][nScenCfObj:3]\n"},
        {0, {5, 6}, "[mcode:0][n:2]\n[0][task:5][0][task:6]\n"},
        {2, {7}, "[mcode:2][n:1]\n\n"},
    };
    std::string all;
    for (const Case& c : cases) {
        ASSERT_EQ(ostrel_debug("J42", c.code, static_cast<int32_t>(c.values.size()), c.values.data(), t.path.c_str()),
                  0);
        all += c.lines;
        // Compares the whole file after each call with everything written so far, so a call that
        // replaced the file would fail at the second case.
        EXPECT_EQ(slurp(t.path + "/ostrel_debug_job_J42"), all) << "records are appended";
    }
    /* without a job identifier, or with one that would name another place, the process id names the file */
    ASSERT_EQ(ostrel_debug(nullptr, 1, 1, cases[1].values.data(), t.path.c_str()), 0);
    // "../x" is refused as a file name and falls back to the process id, so it lands in the same
    // file as the null identifier before it. The file therefore holds the same record twice.
    ASSERT_EQ(ostrel_debug("../x", 1, 1, cases[1].values.data(), t.path.c_str()), 0);
    EXPECT_EQ(slurp(t.path + "/ostrel_debug_pid_" + std::to_string(getpid())),
              std::string(cases[1].lines) + cases[1].lines);
    EXPECT_EQ(ostrel_debug("J42", 0, 1, cases[0].values.data(), (t.path + "/gone").c_str()), -1);
}

/* The node's debug directory takes the records that would go to /var/tmp; a directory given in the call wins. */
TEST(DebugRecords, TheNodesDebugDirectoryTakesTheRecordsOfVarTmp) {
    TempDir node, given;
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_DEBUG_DIR", node.path.c_str()), QOV_OK);
    // The process id makes the name unlike that of another run, so a file left in /var/tmp by one
    // does not upset the checks that none is there.
    const std::string job = "dirtest" + std::to_string(getpid());
    const int32_t objects = 4;
    ASSERT_EQ(ostrel_debug(job.c_str(), 1, 1, &objects), 0);
    EXPECT_EQ(slurp(node.path + "/ostrel_debug_job_" + job), "[mcode:1][n:1]\n[1][nScenCfObj:4]\n");
    EXPECT_FALSE(exists("/var/tmp/ostrel_debug_job_" + job));
    ASSERT_EQ(ostrel_debug(job.c_str(), 1, 1, &objects, given.path.c_str()), 0);
    EXPECT_TRUE(exists(given.path + "/ostrel_debug_job_" + job));
    // The node's file must still hold its single record: the directory given in the call replaces
    // the setting and is not used in addition to it.
    EXPECT_EQ(slurp(node.path + "/ostrel_debug_job_" + job), "[mcode:1][n:1]\n[1][nScenCfObj:4]\n");
    /* a directory the node cannot write to fails the record instead of sending it elsewhere */
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.OSTREL_DEBUG_DIR", (node.path + "/gone").c_str()), QOV_OK);
    // The setting is read anew on each call, so the changed directory takes effect at once, and a
    // failed open there does not fall back to /var/tmp.
    EXPECT_EQ(ostrel_debug(job.c_str(), 1, 1, &objects), -1);
    EXPECT_FALSE(exists("/var/tmp/ostrel_debug_job_" + job));
}

}  // namespace
