// Tracked allocation and the early and proper trace-back files, on a
// temporary utility directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qovext.h"
#include "qovmtrack.h"
#include "qovtwvutil.h"
#include "testkit.h"
#include "zsort.h"

namespace {

// Gives an empty list when the directory cannot be opened as well as when it holds nothing. The
// order is whatever readdir delivers, so comparing the whole list suits only a directory with at
// most one entry.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// A file that does not exist reads as "", so a search for a record in it fails instead of
// throwing. Binary mode keeps the newlines exactly as the record writer put them.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs the trace-backs against a real kernel and a temporary directory. The states live in one
// pool and the refused allocations come from another, so making an allocation fail does not
// disturb a running trace-back.
class TraceBack : public ::testing::Test {
protected:
    // Called from the initializer of k while the fixture is still being constructed, so it must
    // not use any other member.
    QovhKernelConfig cfg() {
        QovhKernelConfig c{};
        c.noEnvironment = 1;
        return c;
    }
    // Constructed before SetUp runs and destroyed after TearDown, so k.h can be used in both.
    qovt::Kernel k{cfg()};
    std::string dir;
    QOVPool* pool = nullptr;
    QOVPool* failing = nullptr;   /* the pool whose allocations the tests make fail */
    QovIoeExt* ioe = nullptr;
    QOVTranscoder* t = nullptr;
    QOVJournal* j = nullptr;

    void SetUp() override {
        // The tracker and the trace-backs take the handle from this global, not from a parameter,
        // so it has to be set before any of them is called.
        Exported_QOVHandle = k.h;
        // mkdtemp replaces the X characters in place, which needs a writable array; dir copies the
        // result afterwards.
        char tmpl[] = "/tmp/twvtrackXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        pool = k.h->qovPoolCreate(k.h, &pp, L"node pool", nullptr);
        failing = k.h->qovPoolCreate(k.h, &pp, L"work pool", nullptr);
        ASSERT_NE(pool, nullptr);
        ASSERT_NE(failing, nullptr);
        ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        ASSERT_NE(ioe, nullptr);
        t = k.h->languageService->toKernelCreate(k.h->languageService, QOV_ENC_UTF8, 0, 0);
        ASSERT_NE(t, nullptr);
        j = k.h->defaultJournal;
    }
    // The trace-backs end first: their states are blocks of pool, and the proper one still needs
    // ioe to free its path. Only then may the extension and the pools go. Ending a trace-back that
    // does not run does nothing, so tests may end theirs themselves.
    void TearDown() override {
        qovtwvTraceBackTerm();
        qovtwvTraceBackEarlyTerm();
        EXPECT_EQ(qovTwvTraceBack, nullptr);
        EXPECT_EQ(qovTwvTraceBackEarly, nullptr);
        t->destroy(t);
        k.h->qovExtensionRelease(k.h, &ioe->base);
        failing->destroy(failing);
        pool->destroy(pool);
        // rmdir removes only an empty directory, so the trace-back files are deleted before it.
        for (const std::string& e : entries(dir)) unlink((dir + "/" + e).c_str());
        rmdir(dir.c_str());
        Exported_QOVHandle = nullptr;
    }

    // A failed ASSERT leaves only this helper; the calling test carries on.
    void set(const char* name, const char* value) {
        ASSERT_EQ(qovh_set_text(k.h, name, value), QOV_OK);
    }
    // A test that leaves this call out runs without a utility directory, and its trace-back has a
    // null path.
    void useUtilDir() { set("OSENV.QOVOPT_ENV_UTILLOC", dir.c_str()); }
    // Both settings are read when a trace-back starts, not when a record is written, so a change
    // has no effect on one that already runs.
    void switches(const char* trace, const char* early) {
        set("OSENV.QOVMPI_TRACEBACK_ENABLED", trace);
        set("OSENV.QOVMPI_TRACEBACKEARLY_ENABLED", early);
    }
    /* One tracked allocation that the pool refuses; it must give null. */
    void failOnce(const char* module, int32_t line) {
        // With 1 the very next allocation fails and later ones succeed again, so it is armed anew
        // for each refusal.
        qovh_pool_fail_after(failing, 1);
        EXPECT_EQ(qovmAllocTracker(module, line, failing, 64, 0), nullptr);
    }
    // Flushes before reading and then empties the capture, so each call gives only the lines
    // written since the previous one.
    std::vector<qovt::Line> lines() {
        j->flush(j);
        std::vector<qovt::Line> out = k.captured.lines;
        k.captured.lines.clear();
        return out;
    }
    std::string file(const char* tag) { return dir + "/qovtwv_traceback_" + tag; }
};

// The helper returns when both state pointers are null, before it reaches the journal copy. That
// is why even the call with j leaves no line.
TEST_F(TraceBack, WithoutATraceBackAFailedAllocationWritesNothing) {
    useUtilDir();
    switches("1", "1");   /* switched on, but not started */
    failOnce("pricer.cpp", 10);
    qovtwvTraceBack_helper("pricer.cpp", 11, j, 2);
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_TRUE(lines().empty());
    /* A good allocation comes through with its flags. */
    auto* p = static_cast<unsigned char*>(qovmAllocTracker("x.cpp", 1, failing, 32, QOV_ALLOC_ZERO));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | p[31], 0);
    EXPECT_EQ(qovmAllocTracker("x.cpp", 1, nullptr, 32, 0), nullptr);
}

TEST_F(TraceBack, AFailedAllocationWritesARecordNamingItsCaller) {
    useUtilDir();
    switches("1", "0");
    // Neither 0 nor 1, so the later check proves that the start stored a value.
    uint8_t enabled = 7;
    QovTwvTraceBackState* s = qovtwvTraceBackInit(0, ioe, pool, "job42", t, j, &enabled);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(qovTwvTraceBack, s);
    EXPECT_EQ(enabled, 1);
    // The start opens the file for appending and deletes it again, because existed is 0.
    EXPECT_TRUE(entries(dir).empty());   /* a clean start leaves no file */

    failOnce("pricer.cpp", 321);
    std::string text = readAll(file("job42"));
    /* the record's head, '9' standing for any digit of the date and time */
    const std::string head = "\n\nDate/Time: 9999.99.99 99:99:99\nFile: pricer.cpp\nLine: 321\nTraceback:";
    // The length is checked first so that text[i] stays in range. The head has a 9 only in its
    // time stamp; a 9 in the module name or line number would match any digit there.
    bool shaped = text.size() >= head.size();
    for (size_t i = 0; shaped && i < head.size(); ++i)
        shaped = head[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == head[i];
    ASSERT_TRUE(shaped) << text;
    EXPECT_EQ(text.find("ThreadId:"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(lines().empty());   /* the tracker writes no journal copy */

    /* A record of a worker thread, with a journal copy. */
    qovtwvTraceBack_helper("scen.cpp", 7, j, 3);
    text = readAll(file("job42"));
    EXPECT_EQ(count(text, "\n\nDate/Time: "), 2u);
    EXPECT_NE(text.find("\nFile: scen.cpp\nLine: 7\nThreadId: 3\nTraceback:"), std::string::npos);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, QOV_LVL_INFO);
    // rfind with position 0 can match only at the start, which makes it a prefix test; the call
    // stack after the prefix varies.
    EXPECT_EQ(got[0].text.rfind(L"INFO: File: scen.cpp Line: 7 ThreadId: 3 Traceback:", 0), 0u)
        << std::string(got[0].text.begin(), got[0].text.end());

    struct stat sb {};
    ASSERT_EQ(stat(file("job42").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(qovtwvTraceBackTerm(), QOV_OK);
    EXPECT_EQ(qovTwvTraceBack, nullptr);
    failOnce("pricer.cpp", 400);   /* ended: nothing more */
    EXPECT_EQ(count(readAll(file("job42")), "Date/Time"), 2u);
}

// The records must name the source file that asked for the memory, not this test. The searches
// leave out "File: " because __FILE__ may put a directory before the name.
TEST_F(TraceBack, SortAndTextBuffersThatCannotBeHadAreTraced) {
    useUtilDir();
    switches("1", "0");
    uint8_t enabled = 7;
    ASSERT_NE(qovtwvTraceBackInit(0, ioe, pool, "job43", t, j, &enabled), nullptr);
    double keys[3] = {3, 1, 2};
    qovh_pool_fail_after(failing, 1);
    EXPECT_EQ(qovtwvSort2Vectors(failing, 3, keys, nullptr, nullptr, nullptr), QOV_S_NOMEM);
    QOVTranscoder* t2 = k.h->languageService->fromKernelCreate(k.h->languageService, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(t2, nullptr);
    char* buf = nullptr;
    int32_t cap = 0;
    qovh_pool_fail_after(failing, 1);
    EXPECT_EQ(qovtwvFromQOVChar(t2, failing, L"abc", 3, &buf, &cap), -1);
    std::string text = readAll(file("job43"));
    EXPECT_NE(text.find("zsort.cpp\nLine: "), std::string::npos) << text;
    EXPECT_NE(text.find("qovtwvutil.cpp\nLine: "), std::string::npos) << text;
    t2->destroy(t2);
}

// Each row begins with neither trace-back running, since the row before it ended both. For {"0",
// "1", true, 0} the start passes the settings check because the early setting is on, ends the
// early trace-back, then returns null because the trace setting is off.
TEST_F(TraceBack, StartFollowsTheSettingsAndTheEarlyTraceBack) {
    useUtilDir();
    struct Row {
        const char* trace; const char* early; bool earlyRunning; uint8_t force;
        bool started;
    };
    const Row rows[] = {
        {"0", "0", false, 0, false},
        {"0", "1", false, 0, true},    /* only the early setting, no early trace-back running */
        {"0", "1", true, 0, false},    /* the early one is ended, nothing started */
        {"1", "1", true, 0, true},
        {"1", "0", false, 0, true},
        {"0", "0", false, 1, true},    /* forced */
        {"0", "1", true, 1, true},
        {"x", "0", false, 0, false},   /* not a number: off */
        {"0x10", "0", false, 0, true}, /* a hexadecimal switch value */
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.trace << r.early << r.earlyRunning << int(r.force));
        switches(r.trace, r.early);
        // Rows with earlyRunning need "1" as their early setting, or the early start would return
        // null.
        if (r.earlyRunning) {
            ASSERT_NE(qovtwvTraceBackEarlyInit(pool, "e1"), nullptr);
        }
        uint8_t enabled = 9;
        QovTwvTraceBackState* s = qovtwvTraceBackInit(r.force, ioe, pool, "p1", t, j, &enabled);
        EXPECT_EQ(s != nullptr, r.started);
        EXPECT_EQ(qovTwvTraceBack, s);
        EXPECT_EQ(qovTwvTraceBackEarly, nullptr);
        // enabled reports the trace setting alone: the forced row {"0", "0", false, 1} starts a
        // trace-back and still stores 0.
        EXPECT_EQ(enabled, strcmp(r.trace, "0") != 0 && strcmp(r.trace, "x") != 0 ? 1 : 0);
        EXPECT_EQ(qovtwvTraceBackTerm(), QOV_OK);
    }
    EXPECT_TRUE(entries(dir).empty());
}

TEST_F(TraceBack, ASecondStartLeavesTheFirstAlone) {
    useUtilDir();
    switches("1", "0");
    QovTwvTraceBackState* s = qovtwvTraceBackInit(0, ioe, pool, "first", t, j, nullptr);
    ASSERT_NE(s, nullptr);
    // force overrides the settings, not a trace-back that already runs. The call returns before it
    // composes a path, so no file for "second" appears.
    EXPECT_EQ(qovtwvTraceBackInit(1, ioe, pool, "second", t, j, nullptr), nullptr);
    EXPECT_EQ(qovTwvTraceBack, s);
    failOnce("a.cpp", 1);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"qovtwv_traceback_first"});
}

TEST_F(TraceBack, AFileThatExistedIsKeptAndWrittenTo) {
    useUtilDir();
    switches("1", "0");
    // The temporary stream is destroyed at the end of this statement, so the text is in the file
    // before the start tests it.
    std::ofstream(file("job9")) << "earlier run\n";
    ASSERT_NE(qovtwvTraceBackInit(0, ioe, pool, "job9", t, j, nullptr), nullptr);
    EXPECT_TRUE(qovTwvTraceBack->existed);
    EXPECT_EQ(readAll(file("job9")), "earlier run\n");
    failOnce("b.cpp", 2);
    // A record begins with two newlines, which follow the newline that ends the old text.
    EXPECT_EQ(readAll(file("job9")).rfind("earlier run\n\n\nDate/Time: ", 0), 0u);
}

TEST_F(TraceBack, WithoutAUtilityDirectoryOnlyJournalCopiesAreWritten) {
    switches("1", "0");
    ASSERT_NE(qovtwvTraceBackInit(0, ioe, pool, "nodir", t, j, nullptr), nullptr);
    EXPECT_EQ(qovTwvTraceBack->path, nullptr);
    // A null path skips only the file; the journal copy does not depend on it. Thread number -1
    // selects the text without ThreadId.
    qovtwvTraceBack_helper("c.cpp", 3, j, -1);
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.rfind(L"INFO: File: c.cpp Line: 3 Traceback:", 0), 0u);
    struct stat sb {};
    EXPECT_NE(stat("/tmp/qovtwv_traceback_nodir", &sb), 0);
}

TEST_F(TraceBack, TagsThatWouldLeaveTheDirectoryAreRefused) {
    useUtilDir();
    switches("1", "1");
    const char* const bad[] = {"a/b", "../../etc/x", "..\\x", "/abs", nullptr};
    for (const char* tag : bad) {
        SCOPED_TRACE(tag == nullptr ? "null" : tag);
        EXPECT_EQ(qovtwvTraceBackEarlyInit(pool, tag), nullptr);
        // Forced, so that null can come only from the tag and not from the settings.
        EXPECT_EQ(qovtwvTraceBackInit(1, ioe, pool, tag, t, j, nullptr), nullptr);
        EXPECT_EQ(qovTwvTraceBack, nullptr);
    }
    // One byte over the limit of 200. The next tag shows that dots are accepted as long as there
    // is no separator.
    EXPECT_EQ(qovtwvTraceBackInit(1, ioe, pool, std::string(201, 'x').c_str(), t, j, nullptr), nullptr);
    EXPECT_NE(qovtwvTraceBackInit(1, ioe, pool, "job..1", t, j, nullptr), nullptr);
    EXPECT_TRUE(entries(dir).empty());
}

TEST_F(TraceBack, EarlyTraceBackWritesWithoutThreadNumbers) {
    useUtilDir();
    switches("0", "1");
    QovTwvTraceBackEarlyState* e = qovtwvTraceBackEarlyInit(pool, "early7");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qovtwvTraceBackEarlyInit(pool, "other"), e);
    // The early start only composes the path; the file appears with the first record.
    EXPECT_TRUE(entries(dir).empty());
    failOnce("start.cpp", 55);
    // The 5 is dropped: the early branch passes -1 to the record writer whatever the caller gives.
    qovtwvTraceBack_helper("start.cpp", 56, nullptr, 5);
    const std::string text = readAll(file("early7"));
    EXPECT_EQ(count(text, "\n\nDate/Time: "), 2u);
    EXPECT_NE(text.find("\nFile: start.cpp\nLine: 55\nTraceback:"), std::string::npos);
    EXPECT_NE(text.find("\nFile: start.cpp\nLine: 56\nTraceback:"), std::string::npos);
    EXPECT_EQ(text.find("ThreadId"), std::string::npos);

    qovtwvTraceBackEarlyTerm();
    EXPECT_EQ(qovTwvTraceBackEarly, nullptr);
    failOnce("start.cpp", 57);
    EXPECT_EQ(count(readAll(file("early7")), "Date/Time"), 2u);

    switches("0", "0");
    EXPECT_EQ(qovtwvTraceBackEarlyInit(pool, "early8"), nullptr);
}

TEST_F(TraceBack, AStartThatCannotOpenItsFileGivesTheLockBack) {
    set("OSENV.QOVOPT_ENV_UTILLOC", (dir + "/missing").c_str());
    switches("1", "0");
    // The path can be composed although its directory is missing, so the start succeeds and only
    // the opening of the file fails.
    ASSERT_NE(qovtwvTraceBackInit(0, ioe, pool, "nolock", t, j, nullptr), nullptr);
    /* Another thread's record must not wait for a lock the start kept. */
    std::promise<void> done;
    std::future<void> wrote = done.get_future();
    std::thread writer([&] {
        qovtwvTraceBack_helper("d.cpp", 4, nullptr, 1);
        done.set_value();
    });
    // The limited wait turns a blocked writer into a failed test instead of a hanging one.
    const bool finished = wrote.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Destroying a thread that is still joinable ends the process, so it is joined or detached
    // before the assertion can leave the test.
    if (finished) writer.join();
    else writer.detach();
    ASSERT_TRUE(finished);
}

TEST_F(TraceBack, AStartWithoutMemoryLeavesNothing) {
    useUtilDir();
    switches("1", "1");
    // The first block the proper start takes from pool is its state, by which time the lock and
    // the path exist and must be given back. The early start fails before it has created anything
    // else.
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(qovtwvTraceBackInit(0, ioe, pool, "nomem", t, j, nullptr), nullptr);
    EXPECT_EQ(qovTwvTraceBack, nullptr);
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(qovtwvTraceBackEarlyInit(pool, "nomem"), nullptr);
    EXPECT_EQ(qovTwvTraceBackEarly, nullptr);
    EXPECT_EQ(pool->size(pool), 0u);
    EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
