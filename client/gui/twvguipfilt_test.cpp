/*
** PORTFILTER through a served session and a scripted General: the filters
** the grid is given and the count of passing positions the GUI hears.
*/
#include <gtest/gtest.h>

#include <string>

#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

class GuiPortFilter : public GuiSession {
  protected:
    std::string ask(const GuiBytes& request, int32_t api = 600) {
        return serve(GuiBytes().command("PORTFILTER").s + request.s + GuiBytes().command("GOODBYE").s, api);
    }
};

/*
** The filters reach the grid in order as length and text: a kind other
** than 2 is the text itself (an empty one goes as such), a kind-2 name
** that no stored filter has goes as an empty text (602). From API 500 the
** GUI's filter reference comes first; before, none is read.
*/
TEST_F(GuiPortFilter, FiltersReachTheGridAndTheirCountIsTheReply) {
    for (int32_t api : {600, 400}) {
        start("read i32 -14\nread i32 0\nread i32 3\nread i32 5\nread bytes 5 " + hexOf("X > 1") +
              "\nread i32 0\nread i32 0\nwrite i32 42\n");
        GuiBytes req;
        if (api >= 500) req.i32(77);
        req.i32(3).i32(1).text("X > 1").i32(7).text("").i32(2).text("NOSUCH");
        qovt::clearHostRecords();
        EXPECT_EQ(ask(req, api), greeted(GuiBytes().i16(0).i32(42))) << "api " << api;
        expectPlayed(finish());
        EXPECT_TRUE(noted(602));
    }
}

/* No filters still tell the grid (-14, 0, 0); its count is the reply. */
TEST_F(GuiPortFilter, NoFiltersClearTheGridsFilter) {
    start("read i32 -14\nread i32 0\nread i32 0\nwrite i32 9\n");
    EXPECT_EQ(ask(GuiBytes().i32(0).i32(0)), greeted(GuiBytes().i16(0).i32(9)));
    expectPlayed(finish());
}

/*
** Requests the server does not pass on: in a PRICE task the answer is -1
** after 600; a negative count or one over 4096 filters is read to its end,
** 415, and answered 0. The grid hears nothing, and the session goes on.
*/
TEST_F(GuiPortFilter, RefusedRequestsTellTheGridNothingAndStayInStep) {
    GuiBytes many;
    many.i32(0).i32(4097);
    for (int32_t i = 0; i < 4097; ++i) many.i32(1).text("A");
    const struct {
        int32_t task;
        GuiBytes request;
        int32_t answer;
        int32_t note;
    } cases[] = {{TWV_TASK_PRICE, GuiBytes().i32(0).i32(1).i32(1).text("X"), -1, 600},
                 {TWV_TASK_CUBEINFO, GuiBytes().i32(0).i32(-3), 0, 415},
                 {TWV_TASK_CUBEINFO, many, 0, 415}};
    for (const auto& c : cases) {
        state->taskKind = c.task;
        state->endCodeSent = 1; /* no grid: GOODBYE writes no end code */
        qovt::clearHostRecords();
        EXPECT_EQ(serve(GuiBytes().command("PORTFILTER").s + c.request.s +
                        GuiBytes().command("VERSION").command("GOODBYE").s),
                  greeted(GuiBytes().i16(0).i32(c.answer).i16(0).i32(600)));
        EXPECT_TRUE(noted(c.note));
    }
}

}  // namespace
