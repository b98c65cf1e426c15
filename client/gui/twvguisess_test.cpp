/*
** The interactive session end to end in one process: the run's side opens,
** serves and ends the session while the test kit's GUI peer and fake web
** server play the far ends on loopback.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "client/front/twvparse.h"
#include "client/grid/gridtest.h"
#include "guipeer.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

using qovt::GuiBytes;

void setText(QOVHandle* h, const wchar_t* name, const std::string& value) {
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
    /* Open the session for api with the peer playing script, serve it, and give what the peer read. */
    std::string serve(const std::string& script, int32_t api = 600) {
        peer.start(web, script);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return peer.finish();
    }
};

/* What a served session writes: the greeting, then the replies. */
std::string greeted(const GuiBytes& replies) { return GuiBytes().i32(0).s + replies.s; }

TEST_F(GuiSession, TheLoopsOwnCommandsAnswerInStepUntilGoodbye) {
    GuiBytes script;
    script.command("VERSION")
        .command("version") /* lower case: unknown, no reply */
        .command("DEBUG")
        .i32(7)
        .command("INTERVALTODATE")
        .i32(2)
        .text("NOSUCHINTERVAL")
        .f64(100.0)
        .i32(2)
        .i32(1)
        .i32(2) /* offsets read and dropped */
        .text("DAY")
        .f64(100.0)
        .i32(2)
        .i32(0)
        .i32(3)
        .command("DELETESCENS")
        .i32(0)
        .command("ANALYSES")
        .command("FILTER")
        .command("GOODBYE");
    qovt::clearHostRecords();
    const std::string got = serve(script.s);
    GuiBytes want;
    const unsigned char version[] = {0, 0, 0x58, 0x02, 0, 0};
    want.raw(version, sizeof version);
    want.i16(0); /* DEBUG */
    want.i16(0).i32(0).i32(2).f64(100.0).f64(103.0);
    want.i16(0);        /* DELETESCENS */
    want.i16(0).i32(0); /* ANALYSES: none */
    want.i16(0).i32(0); /* FILTER: none */
    EXPECT_EQ(qovt::GuiBytes().raw(got.data(), got.size()).s, greeted(want));
    EXPECT_EQ(state->debugFlag, 1);
    EXPECT_TRUE(noted(525));
    EXPECT_TRUE(noted(526));
    ASSERT_EQ(web.hellos().size(), 1u);
    const qovt::WebHello hello = web.hellos()[0];
    EXPECT_EQ(hello.tag, 5682);
    EXPECT_EQ(hello.port, static_cast<GuiConnection*>(state->gui)->listenPort);
    EXPECT_NE(hello.port, 0);
    EXPECT_EQ(static_cast<GuiConnection*>(state->gui)->gui, nullptr);
}

TEST_F(GuiSession, EachSessionDrawsItsOwnCheckValue) {
    serve(GuiBytes().command("GOODBYE").s);
    TwvCleanupGuiConnection(state.get());
    qovt::GuiPeer second;
    second.start(web, GuiBytes().command("GOODBYE").s);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    TwvProcessGuiRequests(state.get());
    second.finish();
    const auto hellos = web.hellos();
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_NE(hellos[0].check, hellos[1].check);
    EXPECT_NE(hellos[1].check, -1);
}

TEST_F(GuiSession, AWrongEchoHearsOnlyTheEndNoticeAndIsClosed) {
    peer.startWithEcho(web, 12345, GuiBytes().command("VERSION").s);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    /* the hello's value would only match by a 1 in 2^32 chance */
    if (web.hellos().at(0).check == 12345) GTEST_SKIP();
    TwvProcessGuiRequests(state.get());
    const std::string got = peer.finish();
    EXPECT_EQ(got, GuiBytes().i32(-1).text("open.error").s);
    EXPECT_EQ(static_cast<GuiConnection*>(state->gui)->gui, nullptr);
}

TEST_F(GuiSession, ProgressAndTheLatestErrorCodeReachTheGuiBeforeTheGreeting) {
    peer.start(web, "");
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    TwvSendGuiMessage(state.get(), "", 0);
    TwvSendGuiMessage(state.get(), "Connecting_to_the_grid", 22);
    TwvRegisterGuiErrorCode(state.get(), "cube.load.files.failure", 23);
    TwvRegisterGuiErrorCode(state.get(), "query.prep.failure", 18);
    TwvShutDownGui(state.get());
    /* the shutdown's notice does not close the connection: clean-up does */
    TwvCleanupGuiConnection(state.get());
    const std::string got = peer.finish();
    EXPECT_EQ(got, GuiBytes().i32(1).i16(0).i32(1).text("Connecting_to_the_grid").i32(-1).text("query.prep.failure").s);
}

TEST_F(GuiSession, AfterTheGreetingProgressAndErrorCodesAreNotKept) {
    peer.start(web, GuiBytes().command("GOODBYE").s);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    TwvProcessGuiRequests(state.get());
    TwvRegisterGuiErrorCode(state.get(), "query.prep.failure", 18);
    EXPECT_EQ(static_cast<GuiConnection*>(state->gui)->errorLength, 10); /* still "open.error" */
    EXPECT_EQ(peer.finish(), GuiBytes().i32(0).s);
}

TEST_F(GuiSession, NoGuiWithinTheWaitsLeavesNothingToServe) {
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    EXPECT_EQ(web.hellos().size(), 1u);
    auto* g = static_cast<GuiConnection*>(state->gui);
    EXPECT_EQ(g->gui, nullptr);
    TwvProcessGuiRequests(state.get()); /* returns at once */
    TwvShutDownGui(state.get());
    EXPECT_EQ(g->state, 1);
}

TEST_F(GuiSession, BadRequestsEndTheSessionWithTheirMessage) {
    struct Case {
        const char* what;
        std::string script;
        int32_t note;
        std::string replies; /* after the greeting */
    };
    state->classVars.keyCount = 1;
    NameInfo key{};
    std::memcpy(key.name, "REGION", 6);
    key.kind = 0;
    key.attr[0] = 4;
    state->classVars.keyNameInfo = &key;
    const Case cases[] = {
        {"a character value longer than its variable",
         GuiBytes().command("CCFILTER").i32(1).i32(0).i32(1).i32(1).text("EUROPE").command("VERSION").s, 415,
         GuiBytes().i16(0).s},
        {"a class variable that does not exist",
         GuiBytes().command("CCFILTER").i32(1).i32(5).i32(1).i32(0).command("VERSION").s, 415, GuiBytes().i16(0).s},
        {"a negative scenario count", GuiBytes().command("DELETESCENS").i32(-3).command("VERSION").s, 415,
         GuiBytes().i16(0).s},
        {"the GUI gone amid a command name", std::string("VERS"), 406, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        qovt::GuiPeer p;
        const size_t before = web.hellos().size();
        p.start(web, c.script);
        TwvSetWebHostPort(state.get(), 400, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        ASSERT_EQ(web.hellos().size(), before + 1);
        TwvProcessGuiRequests(state.get());
        EXPECT_EQ(p.finish(), greeted(GuiBytes().raw(c.replies.data(), c.replies.size())));
        EXPECT_TRUE(noted(c.note));
        TwvCleanupGuiConnection(state.get());
    }
    state->classVars.keyNameInfo = nullptr;
    state->classVars.keyCount = 0;
}

TEST_F(GuiSession, GoodbyeEndsTheGridsPartWithTheEndCode) {
    state->taskKind = TWV_TASK_QUERY;
    start("read i32 0\njournal begin\njournal end\n");
    serve(GuiBytes().command("GOODBYE").s);
    EXPECT_EQ(state->endCodeSent, 1);
    expectPlayed(finish());
}

TEST_F(GuiSession, JournalLinesAndRawTextArriveInCountedPieces) {
    auto* tcp = reinterpret_cast<QovitcpExt*>(k.h->qovExtensionLoad(k.h, L"qovitcp", 7, nullptr, nullptr));
    ASSERT_NE(tcp, nullptr);
    const int32_t params[4] = {2, 1, 6, 1};
    QovStatus st = QOV_OK;
    QovitcpSocket* s = tcp->createSocket(tcp, params, "webserver", &st);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->connect(s, L"localhost", 9, web.port()), QOV_OK);
    ASSERT_EQ(twvGuiPutI32(s, 0), 0);
    TwvSockSink sink{};
    sink.socket = s;
    const std::wstring line(20000, L'a');
    const std::wstring accented = L"\u00e9\u0141";
    const std::string raw(2500, 'r');
    twvsock::jnltolog_writeline(&sink.base, line.data(), static_cast<int64_t>(line.size()), 2);
    twvsock::jnltolog_writeline(&sink.base, line.data(), 0, 2); /* an empty line: no record */
    twvsock::jnltolog_write(&sink.base, raw.data(), static_cast<int64_t>(raw.size()));
    twvsock::jnltolog_writeline(&sink.base, accented.data(), 2, 2);
    s->destroy(s);
    tcp->base.release(&tcp->base);
    ASSERT_TRUE(web.waitConnections(1, 10000));
    const auto journals = web.journals();
    ASSERT_EQ(journals.size(), 1u);
    std::vector<size_t> sizes;
    for (const std::string& r : journals[0]) sizes.push_back(r.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{8191, 8191, 3618, 999, 999, 502, 2}));
    EXPECT_EQ(journals[0].back(), std::string("\xe9\x41"));
}

TEST(GuiFraming, PortTextsFollowTheSettingsRule) {
    struct Case {
        const wchar_t* text;
        uint16_t port;
    };
    const Case cases[] = {{L"8080", 8080}, {L"X1F", 31},   {L"0X1F", 31}, {L"80A", 810}, {L"PORT", 0},
                          {L"x50", 80},    {L"12 34", 12}, {L" 80", 0},   {L"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(twvGuiParsePort(c.text, static_cast<int64_t>(std::wcslen(c.text))), c.port)
            << std::string(c.text, c.text + std::wcslen(c.text));
}

}  // namespace
