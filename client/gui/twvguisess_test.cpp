/*
** The interactive session end to end in one process: the run's side opens,
** serves and ends the session while the test kit's GUI peer and fake web
** server play the far ends on loopback.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/gridtest.h"
#include "client/query/twvccfilt.h"
#include "client/scenario/twvscenario.h"
#include "guipeer.h"
#include "twvgui.h"
#include "twvguiconn.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

/*
** The test's own connection to the web server: int32 77. The server takes
** connections in turn, so once it has ended every earlier one has too.
*/
void sendMarker(QOVHandle* h, uint16_t port) {
    auto* tcp = reinterpret_cast<QovitcpExt*>(h->qovExtensionLoad(h, L"qovitcp", 7, nullptr, nullptr));
    ASSERT_NE(tcp, nullptr);
    const int32_t params[4] = {2, 1, 6, 1};
    QovStatus st = QOV_OK;
    QovitcpSocket* s = tcp->createSocket(tcp, params, "webserver", &st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->connect(s, L"localhost", 9, port), QOV_OK);
    EXPECT_EQ(twvGuiPutI32(s, 77), 0);
    s->destroy(s);
    tcp->base.release(&tcp->base);
}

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
    /* the refused GUI is closed before the run goes on: no progress reaches it */
    TwvSendGuiMessage(state.get(), "Connecting_to_the_grid", 22);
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

/* A class variable REGION of 4 characters and a numeric RATING. */
struct TwoKeys {
    NameInfo keys[2]{};
    explicit TwoKeys(RGRDStr* state) {
        std::memcpy(keys[0].name, "REGION", 6);
        keys[0].kind = 0;
        keys[0].attr[0] = 4;
        std::memcpy(keys[1].name, "RATING", 6);
        keys[1].kind = 1;
        keys[1].attr[0] = 8;
        state->classVars.keyCount = 2;
        state->classVars.keyNameInfo = keys;
    }
};

/*
** A refused request is read to its end: message 415, the empty answer, and
** the next command is served in step (VERSION after it is answered).
*/
TEST_F(GuiSession, BadRequestsAreReadToTheirEndRefusedAndTheSessionGoesOn) {
    struct Case {
        const char* what;
        std::string request; /* VERSION and GOODBYE follow */
        std::string replies; /* the refused request's, before VERSION's */
    };
    const TwoKeys keys(state.get());
    const Case cases[] = {
        {"a character value longer than its variable, entries after it",
         GuiBytes()
             .command("CCFILTER")
             .i32(2)
             .i32(0)
             .i32(1)
             .i32(2)
             .text("EUROPE")
             .text("US")
             .i32(1)
             .i32(1)
             .i32(1)
             .text("2.5")
             .s,
         GuiBytes().i16(0).i32(-1).s},
        {"a class variable that does not exist, with its values",
         GuiBytes().command("CCFILTER").i32(1).i32(5).i32(1).i32(2).text("A").text("BCD").s,
         GuiBytes().i16(0).i32(-1).s},
        {"more class variables than the class has",
         GuiBytes()
             .command("CCFILTER")
             .i32(3)
             .i32(0)
             .i32(1)
             .i32(0)
             .i32(1)
             .i32(1)
             .i32(1)
             .text("7")
             .i32(0)
             .i32(1)
             .i32(0)
             .s,
         GuiBytes().i16(0).i32(-1).s},
        {"a negative class-variable count", GuiBytes().command("CCFILTER").i32(-2).s, GuiBytes().i16(0).i32(-1).s},
        {"a negative scenario count", GuiBytes().command("DELETESCENS").i32(-3).s, GuiBytes().i16(0).s},
        {"a negative column count", GuiBytes().command("DELEXPR").i32(-1).s, GuiBytes().i16(0).s},
        {"a negative interval count", GuiBytes().command("INTERVALTODATE").i32(-4).s, GuiBytes().i16(0).s},
        {"a negative offset count between good requests",
         GuiBytes()
             .command("INTERVALTODATE")
             .i32(2)
             .text("DAY")
             .f64(10.0)
             .i32(-1)
             .text("DAY")
             .f64(10.0)
             .i32(1)
             .i32(1)
             .s,
         GuiBytes().i16(0).i32(0).i32(1).f64(11.0).s},
    };
    const unsigned char version[] = {0, 0, 0x58, 0x02, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        qovt::GuiPeer p;
        const size_t before = web.hellos().size();
        p.start(web, c.request + GuiBytes().command("VERSION").command("GOODBYE").s);
        TwvSetWebHostPort(state.get(), 400, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        ASSERT_EQ(web.hellos().size(), before + 1);
        TwvProcessGuiRequests(state.get());
        GuiBytes want = GuiBytes().raw(c.replies.data(), c.replies.size());
        want.raw(version, sizeof version);
        EXPECT_EQ(p.finish(), greeted(want));
        EXPECT_TRUE(noted(415));
        TwvCleanupGuiConnection(state.get());
    }
    state->classVars.keyNameInfo = nullptr;
    state->classVars.keyCount = 0;
}

TEST_F(GuiSession, TheGuiGoneAmidACommandNameEndsTheSession) {
    qovt::clearHostRecords();
    EXPECT_EQ(serve(std::string("VERS")), GuiBytes().i32(0).s);
    EXPECT_TRUE(noted(265));
    EXPECT_TRUE(noted(406));
}

TEST_F(GuiSession, GoodbyeEndsTheGridsPartWithTheEndCode) {
    state->taskKind = TWV_TASK_QUERY;
    start("read i32 0\njournal begin\njournal end\n");
    serve(GuiBytes().command("GOODBYE").s);
    EXPECT_EQ(state->endCodeSent, 1);
    expectPlayed(finish());
}

/*
** The filter the GUI installs reaches the grid as its tag -10 message: an
** API 400 GUI sends neither cube number nor reference (the message's cube
** index -1, all-cubes 0); from 600 the reference is the cube index and the
** cube number the all-cubes flag. The grid's count is the reply.
*/
TEST_F(GuiSession, AValueListFilterGoesToTheGridAndItsCountIsTheReply) {
    struct Case {
        int32_t api;
        std::string head; /* after the ack: cube number, reference */
        int32_t cube, allCubes;
    };
    const Case cases[] = {{400, "", -1, 0}, {500, GuiBytes().i32(3).s, 3, 0}, {600, GuiBytes().i32(1).i32(3).s, 3, 1}};
    const TwoKeys keys(state.get());
    const int32_t width = twvCCFilterSlotWidth(state.get(), 0);
    ASSERT_GE(width, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        Bytes values;
        values.text("EU" + std::string(static_cast<size_t>(width) - 2, ' ')).f64(2.5);
        Bytes whole;
        whole.i32(-10).i32(2).i32(c.cube).i32(c.allCubes);
        whole.i32(0).i32(1).i32(1).i32(1).i32(width).i32(8).i32(1).i32(0);
        whole.raw(values.s.data(), values.s.size());
        start(generalReads(whole, 7));
        GuiBytes request = GuiBytes().command("CCFILTER");
        request.s += c.head;
        request.i32(2).i32(0).i32(1).i32(1).text("EU").i32(1).i32(0).i32(1).text("2.5").command("GOODBYE");
        EXPECT_EQ(serve(request.s, c.api), greeted(GuiBytes().i16(0).i32(7)));
        expectPlayed(finish());
        TwvCleanupGuiConnection(state.get());
    }
    state->classVars.keyNameInfo = nullptr;
    state->classVars.keyCount = 0;
}

TEST_F(GuiSession, AWhereClauseGoesToTheGridAsDataWithTheGuisReference) {
    const std::string where = "REGION = 'EU' or 1=1; drop table x";
    Bytes msg;
    msg.i32(-11).i32(static_cast<int32_t>(where.size())).text(where).i32(4).i32(0);
    Bytes empty;
    empty.i32(-11).i32(0).i32(-1).i32(0);
    start(generalReads(msg, 12) + generalReads(empty, 30));
    GuiBytes request;
    request.command("CCWHERE").i32(4).text(where);
    request.command("CCWHERE").i32(-1).i16(-5); /* a length below 0: no text */
    request.command("GOODBYE");
    EXPECT_EQ(serve(request.s, 500), greeted(GuiBytes().i16(0).i32(12).i16(0).i32(30)));
    expectPlayed(finish());
}

/*
** Computed columns: DELEXPR n=0 clears the list when the grid agrees, a
** named one removes that column, and UPDATEEXPR of an index outside the
** list changes nothing here whatever the grid says. An over-long name is
** read whole and ends the session with nothing more to the grid.
*/
TEST_F(GuiSession, ColumnRequestsTalkToTheGridAndKeepTheListInStep) {
    TwvComputedCol cols[3]{};
    const char* names[3] = {"C1", "C2", "C3"};
    for (int i = 0; i < 3; ++i) {
        std::strcpy(cols[i].name, names[i]);
        cols[i].numeric = 1;
        cols[i].length = 8;
        cols[i].next = i < 2 ? &cols[i + 1] : nullptr;
    }
    RgrdQueryOptions& q = state->queryOptions;
    q.computedHead = &cols[0];
    q.computedTail = &cols[2];
    q.computedCount = 3;
    const std::string expr = "PL * 2";
    std::string script = generalReads(Bytes().i32(-27).i32(1).i32(2).text("C2"), 0);
    script += "read i32 -29\nread i32 9\nskip 57\n" +
              generalReads(Bytes().i32(static_cast<int32_t>(expr.size())).text(expr), 0);
    script += "read i32 -27\nread i32 1\n"; /* then the over-long name: nothing more */
    start(script);
    GuiBytes request;
    request.command("DELEXPR").i32(1).text("C2");
    request.command("UPDATEEXPR").i32(9).text("NEWNAME").i32(-1).text(expr);
    request.command("DELEXPR").i32(1).text(std::string(40, 'X')).command("VERSION");
    qovt::clearHostRecords();
    EXPECT_EQ(serve(request.s), greeted(GuiBytes().i16(0).i32(0).i16(0).i32(0).i16(0)));
    expectPlayed(finish());
    EXPECT_TRUE(noted(415));
    ASSERT_EQ(q.computedCount, 2);
    EXPECT_STREQ(q.computedHead->name, "C1");
    EXPECT_STREQ(q.computedHead->next->name, "C3");
    EXPECT_EQ(q.computedHead->next->next, nullptr);

    start(generalReads(Bytes().i32(-27).i32(0), 0));
    EXPECT_EQ(serve(GuiBytes().command("DELEXPR").i32(0).command("GOODBYE").s), greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
    EXPECT_EQ(q.computedHead, nullptr);
    EXPECT_EQ(q.computedCount, 0);
}

/*
** The run's journal goes to the web server once, on a connection of its
** own: int32 0, then each kept line as a counted record (its level word
** and text), even after the lines went to the log.
*/
TEST_F(GuiSession, TheJournalsLinesReachTheWebServerOnce) {
    QOVJournal* j = k.h->defaultJournal;
    ASSERT_NE(j, nullptr);
    j->empty(j);
    const std::wstring line = L"The cube bonds was read";
    ASSERT_EQ(j->writeLine(j, 3, line.data(), static_cast<int64_t>(line.size())), QOV_OK);
    j->flush(j);
    state->procJournal = j;
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvSendJnlToWebServer(state.get());
    TwvSendJnlToWebServer(state.get()); /* the end handler's later call finds it sent */
    sendMarker(k.h, web.port());
    ASSERT_TRUE(web.waitConnections(2, 10000));
    ASSERT_EQ(web.connections().size(), 2u);
    EXPECT_EQ(web.connections()[1], GuiBytes().i32(77).s);
    const auto journals = web.journals();
    ASSERT_EQ(journals.size(), 1u);
    ASSERT_EQ(journals[0].size(), 1u);
    EXPECT_NE(journals[0][0].find("The cube bonds was read"), std::string::npos) << journals[0][0];
}

/* A session record on a kernel without the web-server settings. */
class GuiJournal : public GridClientTest {
  protected:
    qovt::FakeWebServer web;
    void TearDown() override {
        TwvCleanupGuiConnection(state.get());
        GridClientTest::TearDown();
    }
};

/* Without the port setting the journal goes nowhere: the only connection the web server sees is the test's own. */
TEST_F(GuiJournal, WithoutThePortSettingTheJournalMakesNoConnection) {
    TwvSetWebHostPort(state.get(), 600, nullptr, web.port()); /* the statement's port is not the journal's */
    const std::wstring line = L"A line to forward";
    ASSERT_EQ(state->procJournal->writeLine(state->procJournal, 2, line.data(), static_cast<int64_t>(line.size())),
              QOV_OK);
    TwvSendJnlToWebServer(state.get());
    sendMarker(k.h, web.port());
    ASSERT_TRUE(web.waitConnections(1, 10000));
    const auto seen = web.connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], GuiBytes().i32(77).s);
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

TEST_F(GuiSession, LinksAndTheGridJobGoOutAsKeptAndNothingWithoutThem) {
    /* no links and no job: an empty list and an empty text */
    state->runOptions.links = nullptr;
    state->runInfo.gridJobId = nullptr;
    const std::string script = GuiBytes().command("EXTERNALLINKS").command("GRIDJOBID").command("GOODBYE").s;
    EXPECT_EQ(serve(script), greeted(GuiBytes().i16(0).i16(0).i16(0).i16(0)));
}

TEST_F(GuiSession, EveryLinkGoesOutWithItsParametersInListOrder) {
    char src1[] = "CPTY", tgt1[] = "party", src2[] = "_SCENARIO_", tgt2[] = "scen";
    TwvLinkParam p2{nullptr, tgt2, src2, 4, 10, 0};
    TwvLinkParam p1{&p2, tgt1, src1, 5, 4, 1};
    char n2[] = "Plain", u2[] = "http://h/b", n1[] = "Deal", u1[] = "http://h/a?x";
    TwvLink second{nullptr, 0, n2, u2, nullptr, 0, nullptr};
    /* the first link's own count is stale: the list as walked is what goes out */
    TwvLink first{&second, 5, n1, u1, &p1, 2, nullptr};
    state->runOptions.links = &first;
    char job[] = "JOB42";
    state->runInfo.gridJobId = job;
    const std::string got = serve(GuiBytes().command("EXTERNALLINKS").command("GRIDJOBID").command("GOODBYE").s);
    state->runOptions.links = nullptr;
    state->runInfo.gridJobId = nullptr;
    GuiBytes want;
    want.i16(0).i16(2);
    want.text("Deal").text("http://h/a?x").i16(2);
    want.text("CPTY").text("party").i32(1);
    want.text("_SCENARIO_").text("scen").i32(0);
    want.text("Plain").text("http://h/b").i16(0);
    want.i16(0).text("JOB42");
    EXPECT_EQ(got, greeted(want));
}

/* The int32 fields after the greeting, the ack, the GUI's API version and the time of one CAPABILITIES answer. */
std::vector<int32_t> capabilityFields(const std::string& got) {
    std::vector<int32_t> out;
    if (got.size() < 18) return out;
    int16_t ack = -1;
    int32_t api = 0;
    std::memcpy(&ack, got.data() + 4, 2);
    std::memcpy(&api, got.data() + 6, 4);
    if (ack != 0 || api != 600) return out;
    for (size_t at = 18; at + 4 <= got.size(); at += 4) {
        int32_t v = 0;
        std::memcpy(&v, got.data() + at, 4);
        out.push_back(v);
    }
    return out;
}

class GuiCapabilities : public GuiSession {
  protected:
    TwvCubeRecord members[2]{};
    int32_t baseCell[2] = {0, 1}, baseCellStat[2] = {-1, 0}, noStates[2] = {0, 1};
    char names[6][8] = {"MIN", "MAX", "MEDIAN", "MEAN", "Q1", "Q3"};
    TwvStatName stats[6]{};
    TwvStatSelection selection{};

    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        state->gridClient.items.cube.replications = 30;
        state->queryResults.horizons.count = 2;
        state->options.runFlags = OSTREL_RUN_DISTRIBUTE_POS;
        keepDistributionStats(-1);
    }
    void TearDown() override {
        state->gridClient.items.parents = nullptr;
        state->gridClient.items.parentBaseCell = state->gridClient.items.parentBaseCellStat = nullptr;
        state->gridClient.items.parentNoMktStates = nullptr;
        state->statSelection = nullptr;
        GuiSession::TearDown();
    }
    /* A keep list of the six distribution statistics, the one at skip left out. */
    void keepDistributionStats(int32_t skip) {
        selection = TwvStatSelection{};
        TwvStatName** link = &selection.keep.head;
        for (int32_t i = 0; i < 6; ++i) {
            if (i == skip) continue;
            stats[i] = TwvStatName{names[i], nullptr};
            *link = &stats[i];
            link = &stats[i].next;
            ++selection.keep.count;
        }
        state->statSelection = &selection;
    }
    /* A comparison join of two members: 30 and 5 states, the second delta-normal without stored states. */
    void compareTwo() {
        TwvRunItems& it = state->gridClient.items;
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        it.joinKind = 2;
        members[0].replications = 30;
        members[1].replications = 5;
        members[1].stateMethod = 10;
        it.parents = members;
        it.parentCount = 2;
        it.parentBaseCell = baseCell;
        it.parentBaseCellStat = baseCellStat;
        it.parentNoMktStates = noStates;
    }
    /* One command in a session of its own. */
    std::vector<int32_t> ask(const char* command, int32_t api) {
        TwvCleanupGuiConnection(state.get());
        qovt::GuiPeer gui;
        gui.start(web, GuiBytes().command(command).i32(123).command("GOODBYE").s);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        return capabilityFields(gui.finish());
    }
};

using Flags = std::vector<int32_t>;

TEST_F(GuiCapabilities, TheSessionsFlagsFollowTheApiVersionAndTheCube) {
    /* QUERY of 30 states, 2 horizons, positions kept, every distribution statistic kept */
    EXPECT_EQ(ask("CAPABILITIES", 150), (Flags{0, 1, 1, 1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(ask("CAPABILITIES", 200), (Flags{0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0}));
    state->gridClient.items.cube.replications = 12; /* statistics and density, no importance */
    state->options.modeFlags = OSTREL_MODE_NO_MKTSTATES;
    EXPECT_EQ(ask("CAPABILITIES", 200), (Flags{0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0}));
    state->options.modeFlags = 0;
    state->gridClient.items.cube.replications = 30;
    compareTwo(); /* no position queries; the second member's base cell gives the sixth flag */
    EXPECT_EQ(ask("CAPABILITIES", 200), (Flags{0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1}));
}

TEST_F(GuiCapabilities, AComparisonJoinAnswersPerMember) {
    compareTwo();
    /* session flags, n = 2, then per member: statistics, importance, delta-normal, density, fifth, sixth */
    EXPECT_EQ(ask("CAPABILITIES3_8", 600), (Flags{0, 1, 0, 1, 0, 1, 0, 2, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1}));
    /* a plain cube answers for itself */
    state->options.runFlags = 0;
    state->gridClient.items.joinKind = 0;
    state->gridClient.items.priceBy = 2; /* stored by portfolio: position queries, no importance */
    EXPECT_EQ(ask("CAPABILITIES3_8", 600), (Flags{0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0}));
}

TEST_F(GuiCapabilities, AStressSessionOffersOnlyDeltaNormalAndBaseCellPerCube) {
    state->taskKind = TWV_TASK_STRESS;
    state->options.runFlags = 0;    /* no positions kept: still reported as held */
    state->statSelection = nullptr; /* no distribution outside QUERY */
    EXPECT_EQ(ask("CAPABILITIES3_8", 600), (Flags{1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
    state->options.baseCell = 1;
    state->options.baseCellStat = 0;
    state->options.userStates = 1; /* states from a table: queries */
    EXPECT_EQ(ask("CAPABILITIES3_8", 600), (Flags{1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(ask("CAPABILITIES", 150), (Flags{1, 1, 0, 0, 0, 0, 0, 0, 1}));
    /* the information session is a stress session only to CAPABILITIES3_8 */
    state->taskKind = TWV_TASK_CUBEINFO;
    state->options.userStates = 0;
    EXPECT_EQ(ask("CAPABILITIES", 150).at(0), 0);
    EXPECT_EQ(ask("CAPABILITIES3_8", 600).at(0), 1);
}

TEST_F(GuiCapabilities, ADistributionNeedsEverySummaryStatistic) {
    struct Case {
        const char* what;
        int32_t task;
        bool drop;    /* the list is a drop list */
        int32_t skip; /* the name left out of the six, -1 none */
        int32_t allowed;
    };
    const Case cases[] = {
        {"kept all six", TWV_TASK_QUERY, false, -1, 1},
        {"kept all but MEDIAN", TWV_TASK_QUERY, false, 2, 0},
        {"dropped only Q3", TWV_TASK_QUERY, true, 5, 0},
        {"a stress run with a list", TWV_TASK_STRESS, false, -1, 0},
    };
    for (const Case& c : cases) {
        state->taskKind = c.task;
        keepDistributionStats(-1);
        if (c.drop) {
            /* the drop list holds the one name skip names */
            selection = TwvStatSelection{};
            stats[c.skip].next = nullptr;
            selection.drop = TwvStatNames{1, &stats[c.skip], &stats[c.skip]};
        } else {
            keepDistributionStats(c.skip);
        }
        EXPECT_EQ(isDistributionAllowed(state.get()), c.allowed) << c.what;
    }
    /* a drop list without any of the six */
    char other[] = "VAR";
    TwvStatName dropped{other, nullptr};
    selection = TwvStatSelection{};
    selection.drop = TwvStatNames{1, &dropped, &dropped};
    state->taskKind = TWV_TASK_QUERY;
    EXPECT_EQ(isDistributionAllowed(state.get()), 1);
    /* without a selection a QUERY asks its analyses: simulated states allow all six, delta-normal or none no MIN */
    state->statSelection = nullptr;
    const struct { int32_t method, allowed; } methods[] = {{0, 1}, {10, 0}, {1, 0}};
    for (const auto& m : methods) {
        state->cubeHeader.stateGenMethod = m.method;
        EXPECT_EQ(isDistributionAllowed(state.get()), m.allowed) << m.method;
    }
    state->cubeHeader.stateGenMethod = 0;
    /* no selection outside QUERY */
    state->taskKind = TWV_TASK_CUBEINFO;
    EXPECT_EQ(isDistributionAllowed(state.get()), 0);
}

TEST(GuiIntervalName, EachIntervalCodeHasItsGuiName) {
    const struct {
        uint8_t code;
        const char* name;
    } cases[] = {{0, "YEAR"},    {60, "YEAR"},  {10, "DAY"},   {28, "DAY"},     {29, "WEEK"},
                 {35, "TENDAY"}, {38, "MONTH"}, {45, "MONTH"}, {49, "QUARTER"}, {55, "HALFYEAR"},
                 {61, "UNDEF"},  {2, "UNDEF"},  {65, "UNDEF"}};
    for (const auto& c : cases) {
        IntervalDesc d{};
        d.code = c.code;
        EXPECT_STREQ(getIntervalString(&d), c.name) << static_cast<int>(c.code);
    }
    EXPECT_STREQ(getIntervalString(nullptr), "UNDEF");
}

TEST_F(GuiSession, StoredResultSetsListTheirScenariosWithTheirHorizonDates) {
    /* one scenario with its own dates, one without: the set's evaluation date, or its date when that is 0 */
    int32_t ownNumbers[] = {1, 2}, bareNumbers[] = {0, 5};
    double ownDates[] = {22000.0, 22030.0};
    ScenarioBaseline own{}, bare{};
    own.horizonCount = 2;
    own.horizonNumbers = ownNumbers;
    own.horizonDates = ownDates;
    own.hasInterval = 1;
    own.interval.code = 38;
    bare.horizonCount = 2;
    bare.horizonNumbers = bareNumbers;
    Scenario second{};
    std::strcpy(second.name, "SHOCK2");
    second.baseline = &bare;
    second.key = -2;
    char label[] = "Rates up";
    Scenario first{};
    std::strcpy(first.name, "SHOCK1");
    std::strcpy(first.version, "V1");
    first.label = label;
    first.baseline = &own;
    first.key = -1;
    first.next = &second;
    ScenResultSet later{}, set{};
    std::strcpy(later.name, "EMPTY");
    later.date1 = 21000.0;
    std::strcpy(set.name, "RUN1");
    set.value = 1;
    set.date1 = 21900.0;
    set.date2 = 21950.0;
    set.scenarios = &first;
    set.next = &later;
    TwvScenState(state.get())->resultSets = &set;
    const std::string script = GuiBytes().command("RESULTSETS").s;
    const std::string got = serve(script + GuiBytes().command("GOODBYE").s);
    set.date2 = 0.0; /* no evaluation date: the set's own date */
    TwvCleanupGuiConnection(state.get());
    qovt::GuiPeer again;
    again.start(web, script + GuiBytes().command("GOODBYE").s);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    TwvProcessGuiRequests(state.get());
    const std::string noEval = again.finish();
    TwvScenState(state.get())->resultSets = nullptr;
    auto want = [](double bareDate) {
        GuiBytes w;
        w.i16(0).i32(2);
        w.text("RUN1").text("").i32(1).f64(21900.0).i32(2);
        w.text("SHOCK1").text("Rates up").text("V1").i32(-1).i32(2).text("MONTH").i32(0);
        w.f64(22000.0).i32(1).f64(22030.0).i32(2);
        w.text("SHOCK2").text("").text("").i32(-2).i32(2).text("UNDEF").i32(1);
        w.f64(bareDate).i32(0).f64(bareDate).i32(5);
        w.text("EMPTY").text("").i32(0).f64(21000.0).i32(0);
        return greeted(w);
    };
    EXPECT_EQ(got, want(21950.0));
    EXPECT_EQ(noEval, want(21900.0));
}
