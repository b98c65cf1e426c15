/*
** The class variables through a session: CLASSLIST's variables, labels,
** types, position columns, hierarchies and defaults, and CLASSINFO's
** request to the scripted General by API version and match, with the
** General's counts, ranges and tallied values relayed to the GUI.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "tavrelparse.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

NameInfo classVar(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = length;
    return v;
}

class GuiClasses : public GuiSession {
  protected:
    NameInfo keys[3] = {classVar("REGION", false, 4), classVar("RATING", true, 8), classVar("DESK", false, 6)};
    NameInfo pos[3] = {classVar("HOLDING", true, 8), classVar("RATING", true, 8), classVar("REGION", false, 4)};
    char regionLabel[16] = "Sales region";
    TwvCrossClassVar region{6, 12, 4, "REGION", regionLabel, 2, {}};
    TwvCrossClassVar rating{6, 0, 8, "RATING", nullptr, 1, {}};
    TwvCrossClassVar* cross[2] = {&region, &rating};

    void SetUp() override {
        GuiSession::SetUp();
        state->classVars.keyCount = 3;
        state->classVars.keyNameInfo = keys;
        state->classVars.crossCount = 2;
        state->classVars.crossVars = cross;
        state->gridClient.positions.pos.info = pos;
        state->gridClient.positions.pos.count = 3;
        keys[2].text = const_cast<char*>("Desk of the trade");
        keys[2].textLength = 17;
    }
    void TearDown() override {
        state->classVars = RgrdClassVars{};
        state->gridClient.positions.pos = TwvPosVarSet{};
        state->hierarchiesHead = nullptr;
        state->cubeDesc.uiDefaults = nullptr;
        GuiSession::TearDown();
    }
    /* One session at api with the General reading reads and then writing writes. */
    std::string ask(int32_t api, const GuiBytes& request, const Bytes& reads, const std::string& writes) {
        TwvCleanupGuiConnection(state.get());
        std::string script;
        if (!reads.s.empty()) script = "read bytes " + std::to_string(reads.s.size()) + " " + hexOf(reads.s) + "\n";
        start(script + writes);
        qovt::GuiPeer gui;
        gui.start(web, request.s + GuiBytes().command("GOODBYE").s);
        TwvSetWebHostPort(state.get(), api, nullptr, -1);
        TwvInitForGuiRequests(state.get());
        TwvProcessGuiRequests(state.get());
        const std::string got = gui.finish();
        expectPlayed(finish());
        return got;
    }
};

/*
** The declared variables carry their declaration's label and their
** position column, a later one its own label and -1; each hierarchy its
** levels' names and, above API 399, whether it has its table; the
** defaults go by index.
*/
TEST_F(GuiClasses, ClassListSendsLabelsPositionsHierarchiesAndDefaults) {
    char lvl0[] = "REGION", lvl1[] = "DESK";
    char* levelNames[2] = {lvl0, lvl1};
    int32_t levelNumbers[2] = {0, 2};
    void* rollup = this;
    TwvHierarchy geo{};
    std::strcpy(geo.name, "GEO");
    geo.levelCount = 2;
    geo.levelNames = levelNames;
    geo.levelNumbers = levelNumbers;
    geo.rollup = &rollup;
    char d1[] = "desk", d2[] = "NOSUCH";
    TwvUIDfltName u2{d2, 'n', nullptr}, u1{d1, 'n', &u2};
    UIDefaults ui{};
    ui.classVars = TwvUIDfltNameList{2, &u1, &u2};
    state->cubeDesc.uiDefaults = &ui;
    state->taskKind = TWV_TASK_QUERY;
    GuiBytes vars;
    vars.i16(0).i16(3);
    vars.text("REGION").text("Sales region").i32(-1).i32(4).i32(2);
    vars.text("RATING").text("").i32(-1).i32(-1).i32(1);
    vars.text("DESK").text("Desk of the trade").i32(-1).i32(6).i32(-1);
    for (int32_t api : {399, 400}) {
        GuiBytes want = vars;
        want.i16(0); /* no hierarchies */
        want.i16(1).i32(2);
        state->hierarchiesHead = nullptr;
        EXPECT_EQ(ask(api, GuiBytes().command("CLASSLIST"), Bytes(), ""), greeted(want)) << api;
        want = vars;
        want.i16(1).text("GEO").i16(0);
        if (api > 399) want.i32(1);
        want.i16(2).text("REGION").text("DESK");
        want.i16(1).i32(2);
        state->hierarchiesHead = &geo;
        EXPECT_EQ(ask(api, GuiBytes().command("CLASSLIST"), Bytes(), ""), greeted(want)) << api;
    }
}

/* A page of a character variable's values: the request's fields in the General's order, each text without trailing blanks. */
TEST_F(GuiClasses, ClassInfoRelaysAPageOfTalliedValues) {
    state->taskKind = TWV_TASK_CUBEINFO;
    const GuiBytes request = GuiBytes().command("CLASSINFO").i32(7).i32(0).i32(0).i32(2).i32(1).i32(0).i32(0).i32(1);
    const Bytes reads = Bytes().i32(-31).i32(0).i32(7).i32(4).i32(1).i32(2).i32(0);
    std::string writes = "write i32 3\nwrite i32 2\n";
    writes += "write i32 1\nwrite i32 3\nwrite bytes 4 45552020\n";
    writes += "write i32 2\nwrite i32 2\nwrite bytes 4 20202020\n";
    EXPECT_EQ(ask(600, request, reads, writes),
              greeted(GuiBytes().i16(0).i32(3).i32(2).i32(1).i32(3).text("EU").i32(2).i32(2).text(" ")));
}

/*
** A GUI gone amid a page (at the counts, amid the first value's tallies):
** the page is still read to its end, so that the query step's end code
** comes where the General waits for it and its journal is relayed.
*/
TEST_F(GuiClasses, ClassInfoOfAGuiGoneAmidThePageStillReadsThePage) {
    state->taskKind = TWV_TASK_QUERY;
    const GuiBytes request = GuiBytes().command("CLASSINFO").i32(7).i32(0).i32(0).i32(2).i32(1).i32(0).i32(0).i32(1);
    const Bytes reads = Bytes().i32(-31).i32(0).i32(7).i32(4).i32(1).i32(2).i32(0);
    std::string script = "read bytes " + std::to_string(reads.s.size()) + " " + hexOf(reads.s) + "\n";
    script += "write i32 3\nwrite i32 2\n";
    script += "write i32 1\nwrite i32 3\nwrite bytes 4 45552020\n";
    script += "write i32 2\nwrite i32 2\nwrite bytes 4 20202020\n";
    script += "read i32 0\njournal begin\njournal line \"NOTE: session closed\"\njournal end\n";
    for (const int64_t budget : {int64_t{4 + 2}, int64_t{4 + 2 + 8 + 4}}) {
        SCOPED_TRACE(budget);
        start(script);
        qovt::clearHostRecords();
        const std::string got = serveUntilGone(request.s + GuiBytes().command("GOODBYE").s, budget);
        expectPlayed(finish());
        EXPECT_LE(got.size(), static_cast<size_t>(budget));
        EXPECT_EQ(state->endCodeSent, 1);
        EXPECT_TRUE(noted(265));
        EXPECT_FALSE(noted(152));
        bool relayed = false;
        for (const qovt::LogLine& l : qovt::logLines()) relayed = relayed || l.text == "NOTE: session closed";
        EXPECT_TRUE(relayed);
        state->endCodeSent = 0;
        TwvCleanupGuiConnection(state.get());
    }
}

/*
** Matches: an all-blank pattern goes with length 0 and the list ends at
** the General's negative count; a numeric range from API 500 goes as its
** bounds; below 500 a numeric match's text is read and dropped.
*/
TEST_F(GuiClasses, ClassInfoMatchesGoToTheGeneralByTheVariablesKind) {
    state->taskKind = TWV_TASK_CUBEINFO;
    {
        const GuiBytes request =
            GuiBytes().command("CLASSINFO").i32(-1).i32(0).i32(0).i32(5).i32(1).i32(0).i32(3).text("    ").i32(0);
        const Bytes reads = Bytes().i32(-31).i32(0).i32(-1).i32(0).i32(1).i32(5).i32(3).i32(0);
        const std::string writes =
            "write i32 9\nwrite i32 1\nwrite i32 2\nwrite i32 4\nwrite bytes 4 45552020\nwrite i32 -2\n";
        EXPECT_EQ(ask(600, request, reads, writes),
                  greeted(GuiBytes().i16(0).i32(9).i32(1).i32(2).i32(4).text("EU").i32(-2)));
    }
    {
        /* the clearing bit: the General's whole answer is two zeros, a match's list included */
        const GuiBytes request =
            GuiBytes().command("CLASSINFO").i32(-1).i32(0).i32(0).i32(5).i32(1).i32(1).i32(3).text("EU").i32(0);
        const Bytes reads = Bytes().i32(-31).i32(0).i32(-1).i32(2).i32(1).i32(5).i32(3).i32(2).raw("EU", 2);
        EXPECT_EQ(ask(600, request, reads, "write i32 0\nwrite i32 0\n"), greeted(GuiBytes().i16(0).i32(0).i32(0)));
    }
    {
        const GuiBytes request = GuiBytes().command("CLASSINFO").i32(-1).i32(1).i32(0).i32(5).i32(1).i32(0).i32(2);
        const GuiBytes range = GuiBytes().f64(1.5).i32(1).f64(3.0).i32(0);
        const Bytes reads = Bytes().i32(-31).i32(1).i32(-1).i32(0).i32(1).i32(5).i32(2).f64(1.5).i32(1).f64(3.0);
        const std::string writes =
            "write i32 4\nwrite i32 1\nwrite f64 1\nwrite f64 9\nwrite i32 1\nwrite i32 2\nwrite f64 2.5\nwrite i32 "
            "-1\n";
        GuiBytes want;
        want.i16(0).i32(4).i32(1).f64(1).f64(9).i32(1).i32(2).f64(2.5).i32(-1);
        EXPECT_EQ(ask(600, GuiBytes().raw(request.s.data(), request.s.size()).raw(range.s.data(), range.s.size()),
                      reads, writes),
                  greeted(want));
    }
    {
        /* API 400: no selector, no flag O; the match text is dropped and no range goes to the GUI */
        const GuiBytes request = GuiBytes().command("CLASSINFO").i32(1).i32(0).i32(5).i32(1).i32(0).i32(2).text("1.5");
        const Bytes reads = Bytes().i32(-31).i32(1).i32(-1).i32(0).i32(1).i32(5).i32(0);
        const std::string writes =
            "write i32 4\nwrite i32 1\nwrite f64 1\nwrite f64 9\nwrite i32 1\nwrite i32 2\n"
            "write f64 2.5\n";
        EXPECT_EQ(ask(400, request, reads, writes), greeted(GuiBytes().i16(0).i32(4).i32(1).i32(1).i32(2).f64(2.5)));
    }
}

/*
** API 150 carries only the variable and the counts-only flag: the General
** gets the whole list from the first value and the GUI no total; an index
** that names no variable gets an empty page and the grid is not asked.
*/
TEST_F(GuiClasses, ClassInfoOfAnOldGuiOrOfNoVariable) {
    state->taskKind = TWV_TASK_CUBEINFO;
    const Bytes reads = Bytes().i32(-31).i32(0).i32(-1).i32(1).i32(1).i32(-1).i32(0);
    EXPECT_EQ(ask(150, GuiBytes().command("CLASSINFO").i32(0).i32(1), reads,
                  "write i32 2\nwrite i32 2\nwrite i32 1\nwrite i32 1\nwrite i32 3\nwrite i32 3\n"),
              greeted(GuiBytes().i16(0).i32(2).i32(1).i32(1).i32(3).i32(3)));
    EXPECT_EQ(
        ask(600, GuiBytes().command("CLASSINFO").i32(-1).i32(9).i32(0).i32(5).i32(1).i32(0).i32(0).i32(0), Bytes(), ""),
        greeted(GuiBytes().i16(0).i32(0).i32(0)));
}

}  // namespace

namespace {

using namespace guitest;

/*
** CLASSINFO replayed from TESTUI statements: a numeric variable's bounds
** read from their texts ("12.5" after ">" is 12.5, digits only, the second
** text an upper bound after "<"), a text variable's pattern as written;
** both reach the General as the request record and their pages are traced.
*/
TEST_F(GuiClasses, TheReplayedClassInfoSendsTheStatementsBoundsAndPattern) {
    state->taskKind = TWV_TASK_CUBEINFO;
    TavrelParse p;
    ASSERT_EQ(p.run("TASK=CUBEINFO;\n TESTUI CLASSINFO RATING STARTINDEX=2 PAGESIZE=5 SEARCH > '12.5' SEARCH2 < "
                    "'2x0.25';\n TESTUI CLASSINFO region SEARCH STARTSWITH 'EU';"),
              0);
    ASSERT_EQ(p.errors, 0);
    const Bytes range = Bytes().i32(-31).i32(1).i32(-1).i32(0).i32(2).i32(5).i32(6).f64(12.5).i32(5).f64(20.25);
    const Bytes pattern = Bytes().i32(-31).i32(0).i32(-1).i32(0).i32(0).i32(0).i32(2).i32(2).raw("EU", 2);
    std::string script = "read bytes " + std::to_string(range.s.size()) + " " + hexOf(range.s) + "\n";
    script +=
        "write i32 4\nwrite i32 1\nwrite f64 1\nwrite f64 9\nwrite i32 1\nwrite i32 2\nwrite f64 12.75\nwrite i32 -1\n";
    script += "read bytes " + std::to_string(pattern.s.size()) + " " + hexOf(pattern.s) + "\n";
    script += "write i32 9\nwrite i32 1\nwrite i32 2\nwrite i32 4\nwrite bytes 4 45552020\nwrite i32 -2\n";
    start(script);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    qovt::clearHostRecords();
    TwvTestUIStmtStore(state.get(), p.node(1));
    TwvTestUIStmtStore(state.get(), p.node(2));
    TwvTestUI(state.get());
    expectPlayed(finish());
    std::vector<std::string> got;
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.rfind("ProcessClassInfo: totalNumValues", 0) == 0) got.push_back(l.text);
    EXPECT_EQ(got, (std::vector<std::string>{"ProcessClassInfo: totalNumValues=4 for clsIdx=1 (RATING)",
                                             "ProcessClassInfo: totalNumValues=9 for clsIdx=0 (REGION)"}));
    EXPECT_EQ(state->testUiHead, nullptr);
}

}  // namespace
