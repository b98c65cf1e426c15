/*
** The GUI's position columns through a served session and a scripted
** General: the selections the grid is told and the names the GUI is offered.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/grid/twvcolinfo.h"
#include "qov/hostapi.h"
#include "client/grid/twvposstate.h"
#include "client/query/twvquery.h"
#include "tavrelparse.h"
#include "twvguiquery.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

NameInfo column(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = numeric ? 8 : length;
    return v;
}

/*
** Positions of REGION (the class variable), HOLDING and CCY; quadratic
** positions of REGION and three risk-factor columns. Global columns:
** REGION, HOLDING, CCY, _RFNAME_1, _RFNAME_2, _DELTA_1.
*/
class GuiColumns : public GuiSession {
  protected:
    NameInfo pos[3] = {column("REGION", false, 4), column("HOLDING", true, 8), column("CCY", false, 3)};
    NameInfo quad[4] = {column("REGION", false, 4), column("_RFNAME_1", false, 32), column("_RFNAME_2", false, 32),
                        column("_DELTA_1", true, 8)};
    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        state->gridClient.positions.pos.info = pos;
        state->gridClient.positions.pos.count = 3;
        state->gridClient.positions.quad.info = quad;
        state->gridClient.positions.quad.count = 4;
        state->classVars.keyCount = 1;
        state->classVars.keyNameInfo = pos;
    }
    void TearDown() override {
        state->gridClient.positions.pos = TwvPosVarSet{};
        state->gridClient.positions.quad = TwvPosVarSet{};
        state->classVars.keyCount = 0;
        state->classVars.keyNameInfo = nullptr;
        GuiSession::TearDown();
    }
};

/* The General's reads of a column selection: tag -19, the global columns' two index lists, the selection, no hierarchy. */
std::string selectionReads(const std::vector<int32_t>& selected) {
    Bytes b;
    b.i32(-19).i32(6);
    for (int32_t v : {0, 1, 2, -1, -1, -1}) b.i32(v);
    for (int32_t v : {0, -1, -1, 1, 2, 3}) b.i32(v);
    b.i32(static_cast<int32_t>(selected.size()));
    for (int32_t v : selected) b.i32(v);
    b.i32(-39).i32(0);
    return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\n";
}

/*
** None chosen selects every column and still tells the grid; indexes and
** names (case ignored) become global columns; an index outside the list
** changes nothing and tells the grid nothing.
*/
TEST_F(GuiColumns, AChosenSelectionReachesTheGridAsGlobalColumns) {
    start(selectionReads({}) + selectionReads({2, 0}) + selectionReads({1}));
    GuiBytes req;
    req.command("SETPORTCOLS").i32(0);
    req.command("SETPORTCOLS").i32(2).i32(2).i32(0);
    req.command("SETPORTCOLSTR").i32(1).text("holding");
    req.command("SETPORTCOLS").i32(2).i32(1).i32(7);
    qovt::clearHostRecords();
    state->taskKind = TWV_TASK_CUBEINFO;
    EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(GuiBytes().i16(0).i16(0).i16(0).i16(0)));
    expectPlayed(finish());
    EXPECT_TRUE(noted(415));
    ASSERT_NE(state->querySession.portColumns, nullptr);
    EXPECT_EQ(state->querySession.portColumns->selectedCount, 1);
}

/*
** SETINSTVARS -1 restores the defaults, 0 reports none, a list longer than
** the defaults is read and changes nothing; GETINSTVARS sends the defaults
** in a QUERY task only.
*/
TEST_F(GuiColumns, TheQueryInstrumentVariablesFollowTheGuiWithinTheDefaults) {
    int32_t defaults[1] = {1}, active[1] = {0};
    TwvQryInstVars iv{};
    iv.defaults = defaults;
    iv.defaultCount = 1;
    iv.active = active;
    state->querySession.instVars = &iv;
    start("read i32 -15\nread i32 1\nread i32 1\nread i32 -15\nread i32 0\n");
    GuiBytes req;
    req.command("SETINSTVARS").i32(-1).command("SETINSTVARS").i32(0);
    req.command("SETINSTVARS").i32(2).i32(1).i32(2).command("GETINSTVARS");
    state->taskKind = TWV_TASK_CUBEINFO;
    EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(GuiBytes().i16(0).i16(0).i16(0).i16(0).i32(0)));
    expectPlayed(finish());
    EXPECT_EQ(iv.activeCount, 0);
    state->taskKind = TWV_TASK_QUERY;
    state->endCodeSent = 1; /* no grid: GOODBYE writes no end code */
    EXPECT_EQ(serve(GuiBytes().command("GETINSTVARS").command("GOODBYE").s), greeted(GuiBytes().i16(0).i32(1).i32(1)));
    state->querySession.instVars = nullptr;
}

/*
** GETPORTCOLSTR: the global columns, the class variable, each position
** type's own names, then the default columns: of two placeholders only the
** later expands, for the two risk factors the quadratic names count.
*/
TEST_F(GuiColumns, TheOfferedNamesExpandTheLaterQuadraticPlaceholder) {
    char ccy[] = "CCY", q1[] = "_TWV_QUADS_1_", q2[] = "_twv_quads_2_";
    TwvUIDfltName n3{q2, 'n', nullptr}, n2{q1, 'n', &n3}, n1{ccy, 'n', &n2};
    UIDefaults ui{};
    ui.portColumns.first = &n1;
    ui.portColumns.last = &n3;
    ui.portColumns.count = 3;
    state->cubeDesc.uiDefaults = &ui;
    state->taskKind = TWV_TASK_CUBEINFO;
    GuiBytes want;
    want.i16(0).i32(6);
    const struct {
        const char* name;
        int32_t type;
    } globals[] = {{"REGION", 4}, {"HOLDING", -1}, {"CCY", 3}, {"_RFNAME_1", 32}, {"_RFNAME_2", 32}, {"_DELTA_1", -1}};
    for (const auto& g : globals) want.text(g.name).text("").text("").i32(g.type);
    want.i32(1).text("REGION").i32(2);
    want.text("_POS_").i16(0).i32(2).text("HOLDING").text("CCY");
    want.text("_QUAD_").i16(0).i32(3).text("_RFNAME_1").text("_RFNAME_2").text("_DELTA_1");
    want.text("CCY");
    for (const char* n : {"_RFNUM", "_BASEVALUE", "_RFNAME_1", "_RFVALUE_1", "_DELTA_1", "_GAMMA_1_1", "_RFNAME_2",
                          "_RFVALUE_2", "_DELTA_2", "_GAMMA_2_1", "_GAMMA_2_2", "_GAMMATYPE"})
        want.text(n);
    want.i16(0);
    EXPECT_EQ(serve(GuiBytes().command("GETPORTCOLSTR").command("GOODBYE").s), greeted(want));
    state->cubeDesc.uiDefaults = nullptr;
}

/*
** What the General reads and writes for PORTCOLINFO of CCY and HOLDING
** (value 10, flag 1): two numeric rows (columns 1 and 5), one character row
** (CCY, two values), two entries and six bytes of text, up to its closing
** journals.
*/
std::string columnInfoScript(RGRDStr* st, int32_t textsOff = 0) {
    WriteRecorder w;
    st->gridChannel = &w.rec;
    TwvInitGlbCols(st);
    const TwvColName cols[2] = {{32, 3, "CCY"}, {32, 7, "HOLDING"}};
    TwvSetColInfoWithVarList(st, 2, cols, 10, 1, 0, textsOff);
    const int32_t tag = -17;
    w.rec.write(&w.rec, &tag, 4);
    TwvSendColInfoListToGrid(st);
    CrossClass rec{};
    EXPECT_NE(TwvInitCrossClass(st, nullptr, &rec, nullptr), nullptr);
    rec.rec.queryKind = TWV_QK_COLINFO;
    TwvSendQueryToGrid(st, &rec, nullptr);
    st->gridChannel = nullptr;
    const std::string sent = w.bytes();
    std::string script = "read bytes " + std::to_string(sent.size()) + " " + hexOf(sent) + "\n";
    script += "write i32 8809\nwrite i32 5\nwrite i32 2\nwrite i32 1\n";
    for (const auto& [column, base] : std::vector<std::pair<int32_t, double>>{{1, 1.0}, {5, 10.0}}) {
        script += "write i32 " + std::to_string(column) + "\nwrite i32 0\n";
        for (int32_t k = 0; k < 4; ++k) script += "write f64 " + std::to_string(base + k) + "\n";
    }
    script += "write i32 2\nwrite i32 2\nwrite i32 0\n"; /* CCY: two values */
    script += "write i32 2\nwrite i32 6\n";              /* two entries, six bytes of text */
    script += "write i32 3\nwrite i32 4\nwrite i32 2\nwrite i32 5\n";
    script += "write bytes 6 4555525553" + std::string("20") + "\n"; /* "EUR", "US " */
    return script;
}

/*
** PORTCOLINFO by index: the request reaches the grid as the column record
** and a column-information query; each column row goes out at its place in
** the request (a column the request did not name at its global index),
** the value entries as they came and each text without trailing blanks.
*/
TEST_F(GuiColumns, ColumnInformationNamesEachRowByItsPlaceInTheRequest) {
    std::string script = columnInfoScript(state.get());
    script += "journal begin\njournal end\n";
    start(script);
    state->taskKind = TWV_TASK_CUBEINFO;
    GuiBytes req = GuiBytes().command("PORTCOLINFO").i32(0).i32(2).i32(2).i32(1).i32(0).i32(10).i32(1);
    GuiBytes want;
    want.i16(0).i32(5).i32(2).i32(1);
    want.i32(1).f64(1).f64(2).f64(3).f64(4);
    want.i32(5).f64(10).f64(11).f64(12).f64(13);
    want.i32(0).i32(2);
    want.i32(2).i32(3).i32(4).i32(2).i32(5).text("EUR").text("US");
    EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
}

/*
** PORTCOLINFO with the value texts left out: the GUI gets the tallies
** alone, and the texts the grid sends all the same are read and dropped,
** so the closing journals and the next command stay in step.
*/
TEST_F(GuiColumns, ColumnInformationWithoutTextsStillReadsTheGridsTexts) {
    start(columnInfoScript(state.get(), 1) + "journal begin\njournal end\n");
    state->taskKind = TWV_TASK_CUBEINFO;
    GuiBytes req = GuiBytes().command("PORTCOLINFO").i32(0).i32(2).i32(2).i32(1).i32(1).i32(10).i32(1);
    req.command("GETPORTCOLS");
    GuiBytes want;
    want.i16(0).i32(5).i32(2).i32(1);
    want.i32(1).f64(1).f64(2).f64(3).f64(4);
    want.i32(5).f64(10).f64(11).f64(12).f64(13);
    want.i32(0).i32(2);
    want.i32(2).i32(3).i32(4).i32(2).i32(5);
    want.i16(0).i32(3);
    for (const char* n : {"REGION", "HOLDING", "CCY"})
        want.text(n).text("").text("").i32(std::strcmp(n, "HOLDING") == 0 ? -1 : (n[0] == 'R' ? 4 : 3));
    EXPECT_EQ(serve(req.s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
}

/*
** The replayed PORTCOLINFO, its columns by index or by name (case
** ignored), a logical cube past the cube's taken as its last: the same
** request reaches the grid and each row is traced at its place in the
** request, a value with its two tallies.
*/
TEST_F(GuiColumns, TheReplayedColumnInformationTracesEachRowAtItsPlace) {
    const int32_t byIndex[2] = {2, 1};
    const TwvColName byName[2] = {{32, 3, "ccy"}, {32, 7, "HOLDING"}};
    const struct { int32_t textForm, cube; } cases[] = {{0, 0}, {1, 0}, {0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.textForm) + " cube " + std::to_string(c.cube));
        start(columnInfoScript(state.get()) + "journal begin\njournal end\n");
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        qovt::clearHostRecords();
        const TwvColInfoReplay r{2, byIndex, byName, 1, c.cube, 10, 0};
        EXPECT_EQ(processPortColInfo(state.get(), nullptr, c.textForm, &r), 0);
        expectPlayed(finish());
        std::vector<std::string> got;
        for (const qovt::LogLine& l : qovt::logLines())
            if (l.text.find("Col") != std::string::npos || l.text.find("filtered") != std::string::npos)
                got.push_back(l.text);
        auto range = [](const char* name, int32_t place, double base) {
            char line[1024];
            std::snprintf(line, sizeof line, "Numeric Col %d %s, MIN=%.99f, MAX=%.99f, totalMIN=%.99f, totalMAX=%.99f",
                          place, name, base, base + 1, base + 2, base + 3);
            return std::string(line);
        };
        const std::vector<std::string> want = {"ProcessPortColInfo: 5 positions returned from grid.",
                                               "ProcessPortColInfo: num numeric columns: 2.",
                                               "ProcessPortColInfo: num character columns: 1.",
                                               range("HOLDING", 1, 1.0),
                                               range("_DELTA_1", 5, 10.0),
                                               "Char Col 0 CCY, numValues=2",
                                               "     EUR - filtered: 3, total: 4",
                                               "     US - filtered: 2, total: 5"};
        EXPECT_EQ(got, want);
        TwvCleanupGuiConnection(state.get());
    }
}

/*
** Out of memory amid the column rows, at each buffer in turn: the rest of
** the grid's answer and its closing journals are still read, so the next
** word on the channel is the one after them; the result says no memory.
*/
TEST_F(GuiColumns, ColumnInformationOutOfMemoryAmidTheRowsStillReadsTheAnswer) {
    const int32_t byIndex[2] = {2, 1};
    int32_t starved = 0;
    for (int64_t failAt = 1; failAt < 40; ++failAt) {
        SCOPED_TRACE(failAt);
        start(columnInfoScript(state.get()) + "journal begin\njournal line \"NOTE: answer closed\"\njournal end\n" +
              "write i32 4242\n");
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        qovt::clearHostRecords();
        const TwvColInfoReplay r{2, byIndex, nullptr, 1, 0, 10, 0};
        int32_t rc = 1;
        qovh_pool_fail_after(state->procPool, failAt);
        const int32_t code = qovt::runAsStep([&] { rc = processPortColInfo(state.get(), nullptr, 0, &r); });
        qovh_pool_fail_after(state->procPool, 0);
        bool opened = false, closed = false;
        for (const qovt::LogLine& l : qovt::logLines()) {
            opened = opened || l.text == "ProcessPortColInfo: 5 positions returned from grid.";
            closed = closed || l.text == "NOTE: answer closed";
        }
        if (opened && (rc == 0 || rc == TWV_GUI_NO_MEMORY)) {
            int32_t next = 0;
            EXPECT_EQ(twvGuiGridGetI32(state.get(), &next), 0);
            EXPECT_EQ(next, 4242);
            EXPECT_TRUE(closed);
            starved += rc == TWV_GUI_NO_MEMORY ? 1 : 0;
        }
        finish();
        TwvCleanupGuiConnection(state.get());
        if (code == -1 && rc == 0) break; /* no allocation left to fail (the step was not ended) */
    }
    EXPECT_GE(starved, 4) << "the numeric rows, the character rows, the value entries and their texts";
}

/*
** A GUI gone amid the column rows (at the count, amid the numeric rows,
** amid the texts): the rows are still read to their end, so that the
** query step's end code comes after the closing journals.
*/
TEST_F(GuiColumns, ColumnInformationOfAGuiGoneStillReadsTheRows) {
    std::string script = columnInfoScript(state.get());
    script += "journal begin\njournal line \"NOTE: query closed\"\njournal end\n";
    script += "read i32 0\njournal begin\njournal line \"NOTE: session closed\"\njournal end\n";
    state->taskKind = TWV_TASK_QUERY;
    const GuiBytes req = GuiBytes().command("PORTCOLINFO").i32(0).i32(2).i32(2).i32(1).i32(0).i32(10).i32(1);
    for (const int64_t budget :
         {int64_t{4 + 2}, int64_t{4 + 2 + 4 + 8 + 20}, int64_t{4 + 2 + 4 + 8 + 72 + 8 + 4 + 16}}) {
        SCOPED_TRACE(budget);
        start(script);
        qovt::clearHostRecords();
        const std::string got = serveUntilGone(req.s + GuiBytes().command("GOODBYE").s, budget);
        expectPlayed(finish());
        EXPECT_LE(got.size(), static_cast<size_t>(budget));
        EXPECT_EQ(state->endCodeSent, 1);
        EXPECT_TRUE(noted(265));
        EXPECT_FALSE(noted(152));
        EXPECT_FALSE(noted(147));
        std::vector<std::string> relayed;
        for (const qovt::LogLine& l : qovt::logLines())
            if (l.text == "NOTE: query closed" || l.text == "NOTE: session closed") relayed.push_back(l.text);
        EXPECT_EQ(relayed, (std::vector<std::string>{"NOTE: query closed", "NOTE: session closed"}));
        state->endCodeSent = 0;
        TwvCleanupGuiConnection(state.get());
    }
}

}  // namespace

namespace {

/*
** CCWHERE and CCFILTER2 named by one TESTUI statement: the WHERE text goes
** to the grid as the where clause, then the value list (REGION in EU) as
** the secondary filter; each answer is logged with its request.
*/
TEST_F(GuiColumns, TheReplayedFiltersInstallTheirOwnPartsOfTheStatement) {
    TavrelParse p;
    ASSERT_EQ(p.run("TASK=QUERY;\n TESTUI CCFILTER2 region IN ('EU') CCWHERE \"HOLDING > 1\";"), 0);
    ASSERT_EQ(p.errors, 0);
    const std::string where = "HOLDING > 1";
    const Bytes w =
        Bytes().i32(-11).i32(static_cast<int32_t>(where.size())).raw(where.data(), where.size()).i32(-1).i32(0);
    const Bytes f = Bytes().i32(-10).i32(1).i32(-1).i32(0).i32(0).i32(1).i32(4).i32(1).raw("EU  ", 4);
    start("read bytes " + std::to_string(w.s.size()) + " " + hexOf(w.s) + "\nwrite i32 7\n" + "read bytes " +
          std::to_string(f.s.size()) + " " + hexOf(f.s) + "\nwrite i32 3\n");
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    qovt::clearHostRecords();
    TwvTestUIStmtStore(state.get(), p.node(1));
    TwvTestUI(state.get());
    expectPlayed(finish());
    std::vector<std::string> got;
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.rfind("CCWHERE", 0) == 0 || l.text.rfind("CCFILTER", 0) == 0) got.push_back(l.text);
    EXPECT_EQ(got, (std::vector<std::string>{"CCWHERE: [HOLDING > 1] returned num positions: 7",
                                             "CCFILTER: returned num positions: 3"}));
    TwvRemoveCCFilterStmts(state.get());
}

}  // namespace
