/*
** Tests of the method-compiler options: the option texts byte for byte
** outside and inside grid mode (quoting of the library list, keywords,
** comma runs, the 32-argument cap, the lockdown words), the mended empty
** and unclosed lists, and the library lists that are refused.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvcmpopt.h"
#include "client/grid/gridtest.h"

namespace {

/* A lockdown service answering from its fields. */
struct FakeLockdown {
    QovsLockdown rec{};
    int32_t inForce = 1;
    std::vector<std::string> refused;     /* features whose check is non-zero */
    int32_t allowCount = 1;
    std::wstring allowText;

    FakeLockdown() {
        // Leads from the record handed to the callbacks back to this object, since the callbacks
        // are plain functions without captures. It holds the object's own address, so a copied
        // FakeLockdown would still answer from the original.
        rec.self = this;
        rec.inForce = [](QovsLockdown* l) { return static_cast<FakeLockdown*>(l->self)->inForce; };
        // Compares the whole name over its given length, so refusing PYTHON_EMBED leaves PYTHON
        // allowed and the other way round.
        rec.checkFeature = [](QovsLockdown* l, const char* name, int32_t len) -> int32_t {
            for (const std::string& f : static_cast<FakeLockdown*>(l->self)->refused)
                if (f == std::string(name, static_cast<size_t>(len))) return 1;
            return 0;
        };
        // The text handed out points into allowText, so it holds only until the test assigns a new
        // one.
        rec.allowList = [](QovsLockdown* l, int32_t kind, int32_t* count, const QOVChar** text,
                           int64_t* len) -> QovStatus {
            auto* self = static_cast<FakeLockdown*>(l->self);
            if (kind != 3) return QOV_S_BADARG;
            *count = self->allowCount;
            *text = self->allowText.c_str();
            *len = static_cast<int64_t>(self->allowText.size());
            return QOV_OK;
        };
    }
};

// Sets the host options, grid mode and lockdown service, then reads back what writeCmpOptions put
// on the recording channel. A test chooses its settings first and calls written() last, as the
// options are read during that call.
class CmpOptionsTest : public RecordedGridTest {
protected:
    // The test body has ended by now and a FakeLockdown local to it is gone, so the host's pointer
    // to it is replaced by null before the rest is torn down.
    void TearDown() override {
        setLockdown(nullptr);
        RecordedGridTest::TearDown();
    }

    // A failed ASSERT leaves only this helper; the test itself runs on and would then compare
    // against the options set before.
    void options(const std::string& cmpopt, const std::string& protolibs) {
        ASSERT_EQ(xoptcst("CMPOPT", 6, cmpopt.data(), static_cast<int64_t>(cmpopt.size())), QOV_OK);
        ASSERT_EQ(xoptcst("PROTOLIBS", 9, protolibs.data(), static_cast<int64_t>(protolibs.size())), QOV_OK);
    }
    // Both settings change together, so no test here covers a state with only one of them present.
    void gridMode(bool on) {
        qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", on ? "/opt/grid" : "");
        qovh_set_text(k.h, "OSENV.GRIDHOST", on ? "m1" : "");
    }
    void setLockdown(FakeLockdown* l) {
        void* object = l != nullptr ? &l->rec : nullptr;
        k.h->qovNameValueSet(k.h, QOVS_LOCKDOWN_NAME, static_cast<int64_t>(std::wcslen(QOVS_LOCKDOWN_NAME)),
                             QOV_NV_SET, QOV_NV_OBJECT, &object, sizeof object, nullptr, nullptr);
    }
    /* The text written by one call, checked against its count word. */
    std::string written(int32_t* status) {
        // Drops the writes of earlier calls, so that writes[0] is the count word of this one.
        ch.writes.clear();
        *status = writeCmpOptions(state.get());
        EXPECT_FALSE(ch.writes.empty());
        // EXPECT does not stop the test, so this return guards the index below. The marker also
        // tells "nothing written" apart from a written count of 0, which gives an empty string.
        if (ch.writes.empty()) return "<nothing>";
        int32_t n = -1;
        EXPECT_EQ(ch.writes[0].size(), 4u);
        std::memcpy(&n, ch.writes[0].data(), 4);
        if (n == 0) {
            // A count of 0 must stand alone: no text may follow it.
            EXPECT_EQ(ch.writes.size(), 1u);
            return "";
        }
        EXPECT_EQ(ch.writes.size(), 2u);
        EXPECT_EQ(static_cast<size_t>(n), ch.writes.back().size());
        return ch.writes.back();
    }
};

TEST_F(CmpOptionsTest, OptionTextsOutsideGridModeByteForByte) {
    gridMode(false);
    // Builds a0 to a39 as the value and, for the expected text, only a0 to a31 in quotes, because
    // the splitter stops keeping arguments at 32.
    std::string forty = "(";
    std::string first32;
    for (int i = 0; i < 40; ++i) {
        forty += (i ? " a" : "a") + std::to_string(i);
        if (i < 32) first32 += ":'a" + std::to_string(i) + "'";
    }
    forty += ")";
    // In the expected texts the literal is split after \x01 because a hex escape takes in every
    // hex digit that follows: joined to the a of a"b it would read as \x1a.
    struct Case {
        std::string cmpopt, protolibs, text;
    } cases[] = {
        {"(A B)", "(os_paths '/lib/x')", "(A B PROTOLIBS=(T:F:OS_PATHS:'/lib/x'))"},
        {"(A B)", "(\"it's\" none)", "(A B PROTOLIBS=(T:F:\"it's\":NONE))"},
        {"(A B)", "('a\"b' \"c'd\")", "(A B PROTOLIBS=(T:F:\x01" "a\"b\x01:\x01" "c'd\x01))"},
        {"(A B)", "(a,b,,c)", "(A B PROTOLIBS=(T:F:'a':'b':'c'))"},
        {"(A)", "yxu_paths", "(A PROTOLIBS=(T:F:YXU_PATHS))"},
        {"(A)", "yxu_pathsX", "(A PROTOLIBS=(T:F:'yxu_pathsX'))"},
        {"(A)", "", "(A PROTOLIBS=(T:F:''))"},
        {"(A)", forty, "(A PROTOLIBS=(T:F" + first32 + "))"},
        /* mended: an empty or unclosed list counts as "()" */
        {"", "NONE", "( PROTOLIBS=(T:F:NONE))"},
        {"(A B", "NONE", "( PROTOLIBS=(T:F:NONE))"},
        {"()", "NONE", "( PROTOLIBS=(T:F:NONE))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmpopt + " / " + c.protolibs);
        options(c.cmpopt, c.protolibs);
        int32_t st = -1;
        EXPECT_EQ(written(&st), c.text);
        EXPECT_EQ(st, 0);
    }
}

TEST_F(CmpOptionsTest, LibraryListsThatCannotBeTakenSafelyAreLeftOutWithTheirStatus) {
    gridMode(false);
    /* every quote character inside the arguments: the list would end early; a value past the working copy */
    const std::string cases[] = {"('a''b\"\x01' x)", "(" + std::string(5000, 'x') + ")"};
    // The first value unquotes to one argument holding ', " and \x01, so no quote character is
    // left for it. The second is 5002 bytes long, past the 4096 of the working copy.
    for (const std::string& p : cases) {
        SCOPED_TRACE(p.substr(0, 16));
        options("(A B)", p);
        qovt::clearHostRecords();
        int32_t st = -1;
        // The refusal does not fail the call: the CMPOPT list goes out whole with status 0, and
        // only the log line tells of the missing part.
        EXPECT_EQ(written(&st), "(A B)");
        EXPECT_EQ(st, 0);
        bool printed = false;
        for (const qovt::LogLine& l : qovt::logLines())
            printed = printed || l.text.find("80150EAD") != std::string::npos;
        EXPECT_TRUE(printed);
    }
}

TEST_F(CmpOptionsTest, LockdownWordsInGridMode) {
    gridMode(true);
    options("(A)", "NONE");
    int32_t st = -1;
    // No service is registered yet, and its absence counts as no lockdown with both features
    // allowed.
    EXPECT_EQ(written(&st), "(A NOLOCKDOWN PYTHON PYTHON_EMBED PROTOLIBS=(T:F:NONE))");

    FakeLockdown l;
    // Registered once for the whole table: the callbacks read the fields through self at each
    // call, so changing l between rows is enough.
    setLockdown(&l);
    // The first two rows have an allow count of 0 yet keep PYTHON, as the list is not consulted
    // without lockdown in force; the same count under lockdown gives NOPYTHON. The second row
    // shows that PYTHON_EMBED can be refused even then.
    struct Case {
        int32_t inForce;
        int32_t allowCount;
        const wchar_t* allow;
        std::vector<std::string> refused;
        const char* words;
    } cases[] = {
        {0, 0, L"", {}, "NOLOCKDOWN PYTHON PYTHON_EMBED"},
        {0, 0, L"", {"PYTHON_EMBED"}, "NOLOCKDOWN PYTHON NOPYTHON_EMBED"},
        {1, 1, L"", {}, "LOCKDOWN PYTHON PYTHON_EMBED"},
        {1, 2, L" JAVA PYTHON ", {}, "LOCKDOWN PYTHON PYTHON_EMBED"},
        {1, 2, L" JAVA PYTHONX ", {}, "LOCKDOWN NOPYTHON PYTHON_EMBED"},
        {1, 0, L"", {}, "LOCKDOWN NOPYTHON PYTHON_EMBED"},
        {1, 1, L"", {"PYTHON"}, "LOCKDOWN NOPYTHON PYTHON_EMBED"},
        {1, 1, L"", {"PYTHON_EMBED"}, "LOCKDOWN PYTHON NOPYTHON_EMBED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        l.inForce = c.inForce;
        l.allowCount = c.allowCount;
        l.allowText = c.allow;
        l.refused = c.refused;
        EXPECT_EQ(written(&st), std::string("(A ") + c.words + " PROTOLIBS=(T:F:NONE))");
    }
}

TEST_F(CmpOptionsTest, NoMemoryForTheTextWritesAnEmptyTextAnd1016) {
    gridMode(false);
    // A missing pool takes the same path as a failed allocation, so the branch is reached without
    // a pool that refuses. The pool is put back below, once the result is checked.
    state->procPool = nullptr;
    int32_t st = -1;
    EXPECT_EQ(written(&st), "");
    EXPECT_EQ(st, QOVS_RC_RESOURCE);
    state->procPool = pool;
}

TEST(CmpOptionsArgs, SplitsValuesIntoCutTerminatedArguments) {
    char bufs[4][8];
    TwvArg args[4];
    // Eight bytes hold seven characters and the NUL, so "plain,text" is cut to "plain,t". Four
    // slots with max 4 make the list of six keep a to d.
    for (int i = 0; i < 4; ++i) args[i] = {bufs[i], 8};
    struct Case {
        const char* value;
        std::vector<std::string> out;
    } cases[] = {
        {"", {""}},
        {"plain,text", {"plain,t"}},
        {"(a, 'b c' ,, \"d\"\"e\")", {"a", "b c", "d\"e"}},
        {"(abcdefghij)", {"abcdefg"}},
        {"(a b c d e f)", {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A writable copy is needed, as getArgs turns commas into blanks in the value it is given
        // and a literal must not be changed.
        std::string v = c.value;
        int32_t count = -1;
        EXPECT_EQ(getArgs(v.data(), static_cast<int32_t>(v.size()), 4, &count, args), 0);
        // ASSERT and not EXPECT, since the loop below indexes c.out by count and would run past
        // its end if count were larger.
        ASSERT_EQ(count, static_cast<int32_t>(c.out.size()));
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(std::string(bufs[i]), c.out[static_cast<size_t>(i)]);
    }
}

}  // namespace
