/*
** Tests of code submission: line breaking at the last blank of the line
** and message 2708, the masked echo and submission log, the run flag and
** the values set before a run, refused statements and the end of a context.
*/
#include "zsubmit.h"

#include <fstream>
#include <sstream>

#include "zproc_test.h"

namespace {

class SubmitTest : public ProcTest {
protected:
    ZSubContext* ctx = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        ctx = zsubini(42);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        zsubend(ctx);
        ProcTest::TearDown();
    }
    int32_t submit(std::string* text, int32_t run = 1, int32_t echo = 0, int32_t n = 0,
                   const ZSubValue* v = nullptr) {
        return zsubmitz(text->data(), static_cast<int32_t>(text->size()), ctx, run, n, v, echo);
    }
};

/* Longest line of text. */
size_t longestLine(const std::string& t) {
    size_t best = 0;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) best = std::max(best, l.size());
    return best;
}

TEST_F(SubmitTest, LongLinesBreakAtTheLastBlankOfTheLine) {
    std::string body;
    for (int i = 0; body.size() < 600; ++i) body += (i % 10 == 9) ? ' ' : 'a';
    std::string text = "SET v = '" + body + "';";
    const std::string before = text;
    ASSERT_EQ(submit(&text), 0);
    EXPECT_LE(longestLine(text), 256u);
    ASSERT_EQ(text.size(), before.size());
    int breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != before[i]) {
            EXPECT_EQ(before[i], ' ') << i;
            EXPECT_EQ(text[i], '\n') << i;
            ++breaks;
        }
    }
    EXPECT_GE(breaks, 2);
    EXPECT_EQ(ctx->state, ZSUB_STATE_RUN);
}

TEST_F(SubmitTest, LineWithoutBlankFailsWith2708AndNothingRuns) {
    struct Case {
        std::string text;
        int32_t rc;
    } cases[] = {
        {"SET v='" + std::string(247, 'x') + "';", 0},            /* 256 characters */
        {std::string(257, 'x'), 1},
        {std::string(300, 'x'), 1},
        /* a blank in an earlier line never serves a later one */
        {"SET a = 'b';\n" + std::string(260, 'y'), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        s()->messages.clear();
        s()->hostVars.clear();
        ctx->state = ZSUB_STATE_NEW;
        const std::string before = c.text;
        EXPECT_EQ(submit(&c.text), c.rc);
        EXPECT_EQ(messages(ZSUB_GROUP, ZSUB_MSG_LINE).size(), c.rc == 1 ? 1u : 0u);
        if (c.rc == 1) {
            EXPECT_EQ(ctx->state, ZSUB_STATE_NEW);
            EXPECT_TRUE(s()->hostVars.empty());
        } else {
            EXPECT_EQ(c.text, before);
        }
    }
}

TEST_F(SubmitTest, EchoAndSubmissionLogMaskPasswords) {
    ASSERT_EQ(zsublogopen(ctx, work().c_str(), -1, "subm", -1, "log", -1), 0);
    std::string text = "SET user = 'ann';\nSET password = 'Hunter 2';\nSET dbpw='s3cr3t';";
    std::string plain = text;
    ASSERT_EQ(submit(&text, 1, -1), 0);
    EXPECT_EQ(s()->hostVars["PASSWORD"], "Hunter 2") << "the run itself gets the value";
    EXPECT_FALSE(anyLineHas("Hunter")) << "nothing written shows the password";
    EXPECT_FALSE(anyLineHas("s3cr3t"));
    EXPECT_TRUE(anyLineHas("SUBMITTING: SET user = 'ann';"));
    EXPECT_TRUE(anyLineHas("SET password = ********;"));
    EXPECT_EQ(zsublogclose(ctx), 0);
    EXPECT_EQ(zsublogclose(ctx), 1) << "no log open any more";
    std::ifstream in(work() + "/subm.log");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "SET user = 'ann';\nSET password = ********;\nSET dbpw=********;\n");
}

TEST_F(SubmitTest, RunFlagAndValuesBeforeARun) {
    std::string text = "SET a = 'x';";
    ASSERT_EQ(submit(&text, 0), 0);
    EXPECT_EQ(ctx->state, ZSUB_STATE_SETUP);
    EXPECT_EQ(s()->hostVars.count("A"), 0u) << "set up, not run";

    /* no value records: LINESIZE and PAGESIZE stay out of the run environment */
    double d = 0;
    text = "SET b = 'y';";
    ASSERT_EQ(submit(&text, 1), 0);
    EXPECT_EQ(s()->hostVars["B"], "y");
    EXPECT_NE(xjsymgn(nullptr, "LINESIZE", -1, &d, 0x4c, 0), 0u);

    ZSubValue v[4]{};
    v[0].name = "N0      ";
    v[0].value.number = 7;
    v[0].kind = ZSUB_KIND_NUMFLAG4;
    v[1].name = "N1";
    v[1].value.number = -3;
    v[1].kind = ZSUB_KIND_NUMERIC;
    v[2].name = "C2  ";
    v[2].value.text = "it's; x   ";
    v[2].kind = ZSUB_KIND_CHAR;
    v[3].name = "BAD";
    v[3].kind = 9;
    text = "SET c = 'z';";
    ASSERT_EQ(submit(&text, 1, 0, 4, v), 0);
    EXPECT_EQ(messages(ZSUB_GROUP, ZSUB_MSG_KIND), std::vector<std::string>{"BAD"});
    ASSERT_EQ(xjsymgn(nullptr, "LINESIZE", -1, &d, 0x4c, 0), 0u);
    EXPECT_EQ(d, 132);
    ASSERT_EQ(xjsymgn(nullptr, "N0", -1, &d, 0x4c, 0), 0u);
    EXPECT_EQ(d, 7);
    ASSERT_EQ(xjsymgn(nullptr, "N1", -1, &d, 0x4c, 0), 0u);
    EXPECT_EQ(d, -3);
    char* t = nullptr;
    int64_t tl = 0;
    ASSERT_EQ(xjsymgc(nullptr, "C2", -1, &t, &tl, 0x4c, 0), 0u);
    EXPECT_EQ(std::string(t, static_cast<size_t>(tl)), "it's; x");
    xjsymfr(t);
}

TEST_F(SubmitTest, RefusedStatementsReturnTheirStatusAfterAMessage) {
    std::string text = "DROP TABLE work.positions;";
    int32_t rc = submit(&text);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(messages(ZSUB_GROUP, ZSUB_MSG_SETUP).size(), 1u);
    EXPECT_EQ(ctx->state, ZSUB_STATE_NEW);
    std::string empty;
    EXPECT_EQ(zsubmitz(empty.data(), 0, ctx, 1, 0, nullptr, 0), 0);
    EXPECT_NE(zsubmitz(nullptr, 5, ctx, 1, 0, nullptr, 0), 0);
}

TEST_F(SubmitTest, ContextKeepsItsValueAndEndsItsRunEnvironment) {
    EXPECT_EQ(zsub_getUSERCON(ctx), 42);
    EXPECT_EQ(s()->runEnvs.size(), 1u);
    EXPECT_EQ(zsub_getREBID(ctx), s()->runEnvs[0]);
    zsubend(nullptr);
    zsubend(ctx);
    ctx = nullptr;
    EXPECT_TRUE(s()->runEnvs.empty());
}

}  // namespace
