/*
** The GUI's expressions through a served session and a scripted General:
** what reaches the General, what the GUI hears, and which columns the
** query rows carry afterwards.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/query/twvqloopstate.h"
#include "hostsession.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/* The General's reads of one expression (column record, flag byte, text) and its status. */
std::string generalTakes(const std::string& name, uint8_t kind, int32_t length, const std::string& expr,
                         int32_t status) {
    Bytes rec;
    rec.text(name).zeros(32 - name.size()).raw(&kind, 1).i32(length).zeros(16).i32(0);
    return "read bytes 57 " + hexOf(rec.s) + "\nread bytes 1 00\n" +
           generalReads(Bytes().i32(static_cast<int32_t>(expr.size())).text(expr), status);
}

class GuiExpressions : public GuiSession {
  protected:
    TwvComputedLayout& layout() { return twvQueryLoopState(state.get())->computed; }
    /* The names of the computed columns the query rows carry. */
    std::vector<std::string> rowColumns() {
        const TwvRunItems& it = state->gridClient.items;
        std::vector<std::string> out;
        for (int32_t i = 0; it.computedInfo != nullptr && i < it.computedCount; ++i)
            out.emplace_back(it.computedInfo[i].name, strnlen(it.computedInfo[i].name, 32));
        return out;
    }
};

/*
** The General refuses the first of two: the GUI hears both statuses and
** only the accepted column is kept and laid out. VALIDATEEXPR keeps the
** list; ADDEXPR of none asks the General nothing; DELEXPR drops the column.
*/
TEST_F(GuiExpressions, OnlyTheColumnsTheGeneralAcceptsJoinTheRows) {
    const std::string bad = "BAD = 1 +", good = "LABEL = 'x';", num = "N2 = PL * 2;";
    std::string script =
        "read i32 -26\nread i32 2\n" + generalTakes("BAD", 1, 8, bad, 7) + generalTakes("LABEL", 0, 0, good, 0);
    script += "read i32 -28\nread i32 1\n" + generalTakes("N2", 1, 8, num, 0);
    script += generalReads(Bytes().i32(-27).i32(1).i32(5).text("LABEL"), 0);
    start(script);
    GuiBytes request;
    request.command("ADDEXPR").i32(2).text("BAD").i32(-1).text(bad).text("LABEL").i32(0).text(good);
    request.command("VALIDATEEXPR").i32(1).text("N2").i32(-5).text(num);
    request.command("ADDEXPR").i32(0);
    EXPECT_EQ(serve(request.s + GuiBytes().command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(7).i32(0).i16(0).i32(0).i16(0)));
    ASSERT_EQ(layout().ownCount, 1);
    EXPECT_STREQ(layout().ownInfo[0].name, "LABEL");
    EXPECT_EQ(layout().ownInfo[0].kind, TWV_NAMEINFO_CHAR);
    EXPECT_EQ(layout().ownInfo[0].attr[0], 0);
    EXPECT_EQ(rowColumns(), std::vector<std::string>{"LABEL"});

    EXPECT_EQ(serve(GuiBytes().command("DELEXPR").i32(1).text("LABEL").command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
    EXPECT_EQ(layout().ownCount, 0);
    EXPECT_TRUE(rowColumns().empty());
}

/*
** A name of 32 bytes is taken; one of 33 is read whole and ends the
** session with nothing more to the General (it holds half a request) and
** the list as far as it was filled: the VERSION after it goes unanswered.
*/
TEST_F(GuiExpressions, ANameLongerThanThirtyTwoBytesEndsTheSessionWithTheListAsFilled) {
    const std::string name32(32, 'A'), expr = "x = 1;";
    start("read i32 -26\nread i32 3\n" + generalTakes(name32, 1, 8, expr, 0));
    GuiBytes request;
    request.command("ADDEXPR").i32(3).text(name32).i32(-1).text(expr).text(std::string(33, 'B')).i32(-1).text(expr);
    request.command("VERSION");
    qovt::clearHostRecords();
    EXPECT_EQ(serve(request.s), greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
    EXPECT_TRUE(noted(415));
    ASSERT_EQ(layout().ownCount, 1);
    EXPECT_EQ(std::string(layout().ownInfo[0].name, 32), name32);
    EXPECT_EQ(rowColumns().size(), 1u);
}

/* The log's plain lines in order. */
std::vector<std::string> logTexts() {
    std::vector<std::string> out;
    for (const qovt::LogLine& l : qovt::logLines()) out.push_back(l.text);
    return out;
}

bool logged(const std::string& text) {
    for (const std::string& t : logTexts())
        if (t.find(text) != std::string::npos) return true;
    return false;
}

/*
** The replay reads nothing from a GUI: ADDEXPR sends its three built-in
** expressions of a task other than STRESS, logs each with the General's
** status and keeps the accepted ones; GETQRYOPTIONS traces the table.
*/
TEST_F(GuiExpressions, TheReplaySendsItsOwnExpressionsAndTracesTheOptions) {
    const std::string fooChar = "testui_foo_char = 'foo'", fooNum = "testui_foo_num = 23 / 3.4;",
                      expr1 = "testui_expr1 = get_queryval('VALUE','MtM',.,1) + 100;";
    start("read i32 -26\nread i32 3\n" + generalTakes("testui_foo_char", 0, 32, fooChar, 0) +
          generalTakes("testui_foo_num", 1, 8, fooNum, 4) + generalTakes("testui_expr_1", 1, 8, expr1, 0));
    TwvSetWebHostPort(state.get(), 400, nullptr, -1);
    state->querySession.alpha = 0.05;
    qovt::clearHostRecords();
    EXPECT_EQ(processSendExpressions(state.get(), nullptr, -26), 0);
    expectPlayed(finish());
    EXPECT_TRUE(logged("Expression testui_foo_char sent to grid, rc=0"));
    EXPECT_TRUE(logged("Expression testui_foo_num sent to grid, rc=4"));
    ASSERT_EQ(layout().ownCount, 2);
    EXPECT_STREQ(layout().ownInfo[1].name, "testui_expr_1");
    EXPECT_EQ(processQryOptions(state.get(), nullptr, 1), 0);
    EXPECT_TRUE(logged("processQryOptions: [nOptions:10]"));
    EXPECT_TRUE(logged("processQryOptions: [Name:HIERARCHY]"));
    EXPECT_TRUE(logged("processQryOptions: [NeedRequery:8, QueryType:-1]"));
    EXPECT_TRUE(logged("processQryOptions: [Value:500]"));
}

}  // namespace
