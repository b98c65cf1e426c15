/*
** Tests of the host procedure glue: the DEBUG trace switches and the parse
** mode they give, the routes of the task block, the parse driver's default
** callbacks and the end of the procedure when a callback cannot be bound.
*/
#include "himodcn.h"

#include "zproc_test.h"

namespace {

using GlueTest = ProcTest;

TEST_F(GlueTest, DebugOptionSetsTraceSwitchesAndParseMode) {
    struct Case {
        std::string debug;
        int32_t mode;
    } cases[] = {
        {"syn", 2},
        {"SEMANTICS,SYNTAX", 3},
        {"sem", 1},
        {"", 0},
        {"      ", 0},
        {"NOTRACE", 0},
        {std::string(230, 'x') + "Sem", 1},   /* beyond the 200-byte local copy */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        beginStep();
        ASSERT_EQ(xoptcst("DEBUG", -1, c.debug.data(), static_cast<int64_t>(c.debug.size())), 0u);
        xinit();
        auto* tb = static_cast<QovsTaskBlock*>(xytgblk(xytcur()));
        ASSERT_NE(tb, nullptr);
        EXPECT_EQ(tb->size, 400u);
        EXPECT_EQ(himodParseMode(tb), c.mode);
        EXPECT_NE(tb->printRoute, nullptr);
        EXPECT_NE(tb->logRoute, nullptr);
        EXPECT_NE(tb->messageRoute, nullptr);
        EXPECT_NE(tb->outputLine, 0u);
        endStep();
    }
}

int32_t ownToken(QovParseControl*, QovpEngine*, QovpToken*) { return 1; }

TEST_F(GlueTest, ParseDriverKeepsOwnCallbacksAndFillsTheRest) {
    xinit();
    QovParseControl pcb{};
    pcb.tokenCallback = ownToken;
    xsparse(&pcb, nullptr);   /* empty tables: the parse itself fails */
    EXPECT_EQ(pcb.tokenCallback, &ownToken);
    EXPECT_EQ(pcb.semanticCallback, &xsem);
    EXPECT_EQ(pcb.anchor, static_cast<void*>(xtanch));
    EXPECT_NE(xsparse(nullptr, nullptr), 0);
}

TEST_F(GlueTest, UnboundCallbackEndsTheProcedureWith1012) {
    xinit();
    QovParseControl pcb{};
    int32_t code = -1;
    try {
        xsctok(&pcb, nullptr);
    } catch (const qovh::StepEnd& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 1012);
    EXPECT_EQ(messages(HIMOD_MSG_GROUP, HIMOD_MSG_BIND).size(), 1u);
    EXPECT_EQ(pcb.tokenCallback, nullptr);
}

}  // namespace
