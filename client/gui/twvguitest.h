/*
** The fixture of the interactive session's tests: the run's side opens,
** serves and ends the session while the test kit's GUI peer and fake web
** server play the far ends on loopback, a scripted General the grid.
*/
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/gridtest.h"
#include "guipeer.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace guitest {

using qovt::GuiBytes;

inline void setText(QOVHandle* h, const wchar_t* name, const std::string& value) {
    const std::wstring w(value.begin(), value.end());
    ASSERT_EQ(h->qovNameValueSet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT, w.data(),
                                 static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
              QOV_OK);
}

class GuiSession : public GridClientTest {
  protected:
    qovt::FakeWebServer web;
    qovt::GuiPeer peer;

    void SetUp() override {
        GridClientTest::SetUp();
        setText(k.h, L"OSENV.WEBSERVERPORT", std::to_string(web.port()));
        setText(k.h, L"OSENV.TAVREL_GUIWAIT_MS", "100");
        state->taskKind = TWV_TASK_CUBEINFO;
    }
    void TearDown() override {
        TwvCleanupGuiConnection(state.get());
        GridClientTest::TearDown();
    }
    /* What a test's fixture sets in the session's record before it opens. */
    virtual void prepare() {}
    /* Open the session for api with the peer playing script, serve it, and give what the peer read. */
    std::string serve(const std::string& script, int32_t api = 600) {
        peer.start(web, script);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        prepare();
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return peer.finish();
    }
};

/* What a served session writes: the greeting, then the replies. */
inline std::string greeted(const GuiBytes& replies) { return GuiBytes().i32(0).s + replies.s; }

/* The General's read of bytes b, then its int32 reply. */
inline std::string generalReads(const Bytes& b, int32_t reply) {
    return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\nwrite i32 " + std::to_string(reply) +
           "\n";
}

}  // namespace guitest
