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
    /*
    ** The same, with the GUI gone once budget bytes (the greeting among
    ** them) have gone to it: every later write and flush fails.
    */
    std::string serveUntilGone(const std::string& script, int64_t budget, int32_t api = 600) {
        peer.start(web, script);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        prepare();
        TwvInitForGuiRequests(state.get());
        GuiConnection* g = twvGui(state.get());
        if (g != nullptr && g->gui != nullptr) {
            GoneAfter::write = g->gui->write;
            GoneAfter::flush = g->gui->flush;
            GoneAfter::left = budget;
            GoneAfter::gone = false;
            g->gui->write = GoneAfter::cutWrite;
            g->gui->flush = GoneAfter::cutFlush;
        }
        TwvProcessGuiRequests(state.get());
        return peer.finish();
    }

  private:
    struct GoneAfter {
        static inline int32_t (*write)(QovitcpSocket*, const void*, int64_t) = nullptr;
        static inline int32_t (*flush)(QovitcpSocket*) = nullptr;
        static inline int64_t left = 0;
        static inline bool gone = false;
        static int32_t cutWrite(QovitcpSocket* s, const void* b, int64_t n) {
            if (gone || n > left) {
                gone = true;
                return 1;
            }
            left -= n;
            return write(s, b, n);
        }
        static int32_t cutFlush(QovitcpSocket* s) {
            const int32_t rc = flush(s);
            return gone ? 1 : rc;
        }
    };
};

/* What a served session writes: the greeting, then the replies. */
inline std::string greeted(const GuiBytes& replies) { return GuiBytes().i32(0).s + replies.s; }

/* The General's read of bytes b, then its int32 reply. */
inline std::string generalReads(const Bytes& b, int32_t reply) {
    return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\nwrite i32 " + std::to_string(reply) +
           "\n";
}

}  // namespace guitest
