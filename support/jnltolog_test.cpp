/*
** Tests of the journal-to-log writer: severity prefixes in place of the
** level word, pieces of long lines and raw text, literal percent signs,
** print output, and a journal with nothing to copy.
*/
#include "jnltolog.h"

#include "zproc_test.h"

namespace {

// Creates an empty kernel journal before each test and destroys it afterwards. Tests either call
// the line and raw writers directly on a zero-filled sink, or fill the journal through line and
// let jnltolog replay it into a sink of its own. Both ways end in the captured output, where
// lines(1) gives what went to the log and lines(2) what went to print output.
class JnlToLogTest : public ProcTest {
protected:
    QOVJournal* j = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        QOVJournalParams p{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &p, L"copied", &j), 0u);
    }
    void TearDown() override {
        // The journal was created through the kernel handle of the base fixture, so it goes before
        // that fixture is torn down.
        j->destroy(j);
        ProcTest::TearDown();
    }
    void line(int32_t level, const std::wstring& t) {
        ASSERT_EQ(j->writeLine(j, level, t.data(), static_cast<int64_t>(t.size())), 0u);
    }
};

TEST_F(JnlToLogTest, LevelWordsBecomeHostPrefixes) {
    struct Case {
        int32_t level;
        std::wstring text;
        int32_t flags;
        std::vector<std::string> log;
    } cases[] = {
        {3, L"WARNING: x", 8, {"WARNING: x"}},
        {4, L"ERROR: disk full", 8, {"ERROR: disk full"}},
        {2, L"NOTE:done", 8, {"NOTE: done"}},
        {4, L"ERROR:", 8, {}},
        {4, L"ERROR: ", 8, {}},
        {2, L"no colon here", 8, {"no colon here"}},
        {1, L"INFO: kept", 8, {"INFO: kept"}},
        {0, L"TRACE: kept", 8, {"TRACE: kept"}},
        {3, L"WARNING: as it is", 1, {"WARNING: as it is"}},
        {2, L"100% sure: %s %n", 8, {"NOTE: %s %n"}},
        {1, L"50% %d literal", 1, {"50% %d literal"}},
        {2, L"", 8, {}},
    };
    // The zero-filled sink has no transcoder, so each character goes out as its low byte, which is
    // enough for these ASCII texts.
    JnlToLogSink sink{};
    sink.target = xytcur();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // Captured lines would otherwise carry over, and a case would be compared with the output
        // of earlier ones too.
        s()->lines.clear();
        sink.flags = c.flags;
        ASSERT_EQ(jnltolog_writeline(&sink.base, c.text.data(), static_cast<int64_t>(c.text.size()), c.level), 0u);
        EXPECT_EQ(lines(1), c.log);
    }
}

TEST_F(JnlToLogTest, JournalLinesReachTheLogThroughTheSink) {
    line(3, L"x");
    line(4, L"");
    line(2, L"50% done");
    ASSERT_EQ(jnltolog(xytcur(), j, 8), 0u);
    EXPECT_EQ(lines(1), (std::vector<std::string>{"WARNING: x", "NOTE: 50% done"}));
}

TEST_F(JnlToLogTest, LongLinesGoOutInPiecesWithTheirPrefix) {
    // 8180 + 8180 + 3 characters fill two pieces and start a third, and the prefix is written
    // again with each piece.
    std::wstring t = std::wstring(8180, L'a') + std::wstring(8180, L'b') + L"ccc";
    line(3, t);
    ASSERT_EQ(jnltolog(xytcur(), j, 8 | 4), 0u);
    std::vector<std::string> got = lines(2);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "WARNING: " + std::string(8180, 'a'));
    EXPECT_EQ(got[1], "WARNING: " + std::string(8180, 'b'));
    EXPECT_EQ(got[2], "WARNING: ccc");
    EXPECT_TRUE(lines(1).empty());
}

TEST_F(JnlToLogTest, RawTextGoesOutInPiecesOf999Bytes) {
    JnlToLogSink sink{};
    sink.target = xytcur();
    std::string raw(999, 'r');
    // 999 + 999 + 4 bytes take three writes; flags stay 0, so they go to the log.
    raw += std::string(999, 's') + "tail";
    ASSERT_EQ(jnltolog_write(&sink, raw.data(), static_cast<int64_t>(raw.size())), 0u);
    EXPECT_EQ(lines(1), (std::vector<std::string>{std::string(999, 'r'), std::string(999, 's'), "tail"}));
}

TEST_F(JnlToLogTest, NothingToCopyLeavesTheLogAlone) {
    ASSERT_EQ(jnltolog(xytcur(), j, 1), 0u);
    EXPECT_TRUE(s()->lines.empty());
    EXPECT_EQ(jnltolog(xytcur(), nullptr, 1), QOV_S_BADARG);
}

}  // namespace
