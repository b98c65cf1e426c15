/*
** RUNSCENS and SCENSTATES against the scripted General: definitions that
** all fail answer an empty key list and leave the grid untouched; a grid
** without states, or counting other states than the session lists, has
** its states drained and the GUI told there are none.
*/
#include <gtest/gtest.h>

#include <string>

#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

class GuiScenarios : public GuiSession {
  protected:
    /* One session at API 600 with the General playing general. */
    std::string ask(const GuiBytes& request, const std::string& general) {
        TwvCleanupGuiConnection(state.get());
        start(general);
        qovt::GuiPeer gui;
        gui.start(web, request.s + GuiBytes().command("GOODBYE").s);
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        const std::string got = gui.finish();
        expectPlayed(finish());
        return got;
    }
};

TEST_F(GuiScenarios, DefinitionsThatAllFailAnswerNoKeyAndSendNothingToTheGrid) {
    GuiBytes request;
    request.command("RUNSCENS").i32(3);
    const std::string noRows(8, '\xff');
    /* a library longer than its field, a table name the host would not give, a path longer than its field */
    request.i32(1).i32(0).f64(1).text("TOOLONGLIB").text("").raw(noRows.data(), 8).text("shifts");
    request.i32(2).i32(0).f64(1).text("mkt").text("").raw(noRows.data(), 8).text("../shifts");
    request.i32(3).i32(0).f64(1).text("mkt").text(std::string(1025, 'p')).raw(noRows.data(), 8).text("shifts");
    /* the session is still in step: the next command answers */
    request.command("GRIDJOBID");
    EXPECT_EQ(ask(request, ""), greeted(GuiBytes().i16(0).i32(0).i16(0).i16(0)));
}

TEST_F(GuiScenarios, StatesTheGridCannotGiveOrCountsOtherwiseAreDrainedAndNoneAnswered) {
    const Bytes tag = Bytes().i32(-2);
    const std::string read = "read bytes 4 " + hexOf(tag.s) + "\n";
    /* no state at all: the General sends its length 0 alone */
    EXPECT_EQ(ask(GuiBytes().command("SCENSTATES"), read + "write i32 0\n"), greeted(GuiBytes().i16(0).i32(0).i32(0)));
    /* three states of 16 bytes where the session lists the base case alone */
    const std::string state16 = "write f64 1\nwrite f64 2\n";
    EXPECT_EQ(ask(GuiBytes().command("SCENSTATES"), read + "write i32 16\nwrite i32 3\n" + state16 + state16 + state16),
              greeted(GuiBytes().i16(0).i32(16).i32(0)));
}

}  // namespace
