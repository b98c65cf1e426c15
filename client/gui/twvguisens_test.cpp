/*
** The risk-factor queries through a served session and a scripted
** General: the sensitivity block and record the grid gets, the one-row
** sensitivity answer, the deltas of a density answer, the ranked risk
** factors of an importance answer, and requests past the session's tables
** answered without the grid.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/front/twvenv.h"
#include "client/query/twvquery.h"
#include "grid/control/ostrelrows.h"
#include "twvguiquery.h"
#include "qov/hostapi.h"
#include "tavrelparse.h"
#include "twvguirf.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

const std::string kRegionKeys = "write i32 8\nwrite bytes 8 4555202020202020\n";
/* The closing journals of the command, then GOODBYE's end code and its journals. */
const std::string kCloseAndGoodbye = "journal begin\njournal end\nread i32 0\njournal begin\njournal end\n";
const std::string kGoodbyeOnly = "read i32 0\njournal begin\njournal end\n";

std::string writeI32(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) s += "write i32 " + std::to_string(x) + "\n";
    return s;
}
std::string writeF64(const std::vector<double>& v) {
    std::string s;
    for (double d : v) s += "write f64 " + std::to_string(d) + "\n";
    return s;
}
/* The 80 bytes of a row's header for horizon h and output variable o. */
std::string header(int32_t h, int32_t o) { return writeI32({h, o, 0, 1, 7, 0}) + writeF64({0, 0, 0, 0, 0, 0, 0}); }

class GuiRiskQuery : public GuiSession {
  protected:
    NameInfo keys[1]{};
    std::vector<NameInfo> table;
    /* VALUE (kind 3), PL (kind 5), COUNT (kind 9): GUI positions and importance numbers 0, 1, 2 */
    char n0[8] = "VALUE", n1[8] = "PL", n2[8] = "COUNT";
    char* names[3] = {n0, n1, n2};
    int32_t lengths[3] = {5, 2, 5};
    uint32_t types[3] = {3u | 0x8000u, 5u | 0x08000000u, 9u};
    void* slots[256] = {};
    static inline SensSpec spec{};

    void SetUp() override {
        GuiSession::SetUp();
        state->taskKind = TWV_TASK_QUERY;
        std::memcpy(keys[0].name, "REGION", 6);
        keys[0].attr[0] = 4;
        state->classVars.keyCount = 1;
        state->classVars.keyNameInfo = keys;
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 3;
        o.outVarStrings = names;
        o.outVarLengths = lengths;
        o.outVarTypes = types;
        state->queryResults.horizons.count = 2;
        /* the replication, the date and three risk factors at positions 2, 3 and 4 */
        table.assign(5, NameInfo{});
        const char* rf[5] = {"SimulationReplication", "_date_", "IR_1Y", "IR_2Y", "FX"};
        for (int32_t i = 0; i < 5; ++i) {
            std::memcpy(table[i].name, rf[i], std::strlen(rf[i]));
            table[i].attr[1] = 8 * i;
        }
        state->gridClient.market.vars = table.data();
        state->options.marketVarCount = 5;
    }
    void TearDown() override {
        state->classVars.keyNameInfo = nullptr;
        state->classVars.keyCount = 0;
        state->outVars = TwvOutVarSet{};
        state->gridClient.market.vars = nullptr;
        state->options.marketVarCount = 0;
        state->riskEnv = nullptr;
        GuiSession::TearDown();
    }
    /* The replay's session: a loader that knows every market variable, and no GUI. */
    void replay() {
        slots[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(+[](void**, const char*, int32_t) -> RfVarSpec* {
            static RfVarSpec known{};
            return &known;
        });
        state->riskEnv = slots;
        TwvSetWebHostPort(state.get(), 600, nullptr, -1);
        qovt::clearHostRecords();
    }
    /* A loader whose current analysis has a sensitivity specification of these step sizes. */
    void sensitivityAnalysis(double step, double bound) {
        spec.epsilon = step;
        spec.horizonLower = bound;
        spec.evalDate = 23390;
        slots[SEFRANE_GET_SENS_SPEC] = reinterpret_cast<void*>(+[](void**) -> SensSpec* { return &spec; });
        state->riskEnv = slots;
    }
    /* What the General reads for a query of this kind: the options, then block, then the record (REGION grouped). */
    std::string generalReads(int32_t kind, const Bytes& block, OSTREL_DENSINFO* density = nullptr,
                             bool grouped = true) {
        CrossClass rec{};
        EXPECT_NE(TwvInitCrossClass(state.get(), nullptr, &rec, nullptr), nullptr);
        if (grouped) rec.keyFlags[0] = TWV_SEL_GROUPED;
        TwvQueryCheckClassVars(state.get(), &rec);
        rec.rec.queryKind = kind;
        WriteRecorder options, record;
        QovGridChannel* keep = state->gridChannel;
        state->gridChannel = &options.rec;
        TwvQuerySendOptions(state.get());
        state->gridChannel = &record.rec;
        TwvSendQueryToGrid(state.get(), &rec, density);
        state->gridChannel = keep;
        TwvFreeCrossClass(state.get(), &rec);
        const std::string b = options.bytes() + block.s + record.bytes();
        return "read bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    static Bytes sensBlock(const std::vector<int32_t>& positions, int32_t o, int32_t theta, double step, double bound) {
        Bytes b;
        b.i32(-13).i32(static_cast<int32_t>(positions.size()));
        for (int32_t p : positions) b.i32(p);
        return b.i32(1).i32(o).i32(theta).i32(0).f64(step).f64(bound);
    }
    /* One sensitivity row: w values, the value row, the keys, w + 1 deltas (d + i) and w gammas (g + i). */
    static std::string sensRow(int32_t w, double d, double g, const std::string& keys = kRegionKeys) {
        std::string s;
        for (int32_t i = 0; i < w; ++i) s += writeF64({-1.0});
        s += header(0, 1) + writeI32({w, 0}) + keys;
        for (int32_t i = 0; i <= w; ++i) s += writeF64({d + i});
        for (int32_t i = 0; i < w; ++i) s += writeF64({g + i});
        return s;
    }
    static GuiBytes sensRequest(int32_t position, int32_t theta, const std::vector<int32_t>& numbers) {
        GuiBytes b = GuiBytes().command("SENS").text("_yxu_ALL_").i32(position).i32(theta);
        b.i32(static_cast<int32_t>(numbers.size()));
        for (int32_t n : numbers) b.i32(n);
        return b;
    }
    static GuiBytes deltasRequest(int32_t cube, int32_t position, const std::vector<int32_t>& numbers) {
        GuiBytes b = GuiBytes().command("DELTAS").text("_yxu_ALL_").i32(cube).i32(position);
        b.i32(static_cast<int32_t>(numbers.size()));
        for (int32_t n : numbers) b.i32(n);
        return b;
    }
    OSTREL_DENSINFO deltaDensity() {
        OSTREL_DENSINFO d{};
        d.value0 = twvGui(state.get()) != nullptr ? twvGui(state.get())->densityBandwidth : 0;
        d.word8 = -1;
        d.word16 = 1;
        return d;
    }
};

/*
** SENS over three risk factors with theta: the block names their
** positions, the output variable and the default step sizes; the answer's
** 4 + 5 + 4 doubles around the value row and keys give 4 deltas and 4 gammas.
*/
TEST_F(GuiRiskQuery, ASensitivityAnswerGivesTheDeltasAndGammasOfItsOneRow) {
    std::string script = generalReads(TWV_QK_SENS, sensBlock({2, 3, 4}, 1, 1, 0.0001, 0.000001));
    script += "write i32 8809\nwrite i32 1\n" + sensRow(4, 10, 20) + kCloseAndGoodbye;
    start(script);
    GuiBytes want;
    want.i16(0).i32(4).f64(10).f64(11).f64(12).f64(13).f64(20).f64(21).f64(22).f64(23);
    EXPECT_EQ(serve(sensRequest(1, 1, {0, 1, 2}).s + GuiBytes().command("GOODBYE").s), greeted(want));
    expectPlayed(finish());
}

/*
** Two result rows do not fit the one-row reply: both are read, the GUI gets
** 0 and the next command is still in step. The step sizes are those of the
** analysis's sensitivity specification.
*/
TEST_F(GuiRiskQuery, TwoSensitivityRowsAreReadAndAnsweredZeroAndTheSessionStaysInStep) {
    sensitivityAnalysis(0.01, 0.001);
    std::string script = generalReads(TWV_QK_SENS, sensBlock({4}, 0, 0, 0.01, 0.001));
    script += "write i32 8809\nwrite i32 2\n" + sensRow(1, 1, 2) + sensRow(1, 3, 4) + kCloseAndGoodbye;
    start(script);
    GuiBytes req = sensRequest(0, 0, {2});
    req.command("VERSION").command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(GuiBytes().i16(0).i32(0).i16(0).i32(TWV_GUI_SERVER_API)));
    expectPlayed(finish());
}

/*
** Requests reaching past the session's tables are read to their end and
** answered ack and 0 with nothing sent to the grid: more risk factors than
** the market state has, a number outside 0 .. N - 3, an output-variable
** position outside the GUI's order, a cube outside the logical cubes.
*/
TEST_F(GuiRiskQuery, RequestsPastTheTablesAreAnsweredZeroWithoutTheGrid) {
    const GuiBytes requests[] = {
        sensRequest(0, 0, {0, 1, 2, 0}), sensRequest(0, 1, {3}),
        sensRequest(7, 0, {0}),          sensRequest(-1, 0, {0}),
        deltasRequest(5, 0, {0}),        deltasRequest(0, 3, {0}),
        deltasRequest(0, 0, {-1}),       deltasRequest(0, 0, {0, 1, 2, 2}),
    };
    start(kGoodbyeOnly);
    GuiBytes req, want;
    for (const GuiBytes& r : requests) {
        req.s += r.s;
        want.i16(0).i32(0);
    }
    req.command("VERSION").command("GOODBYE");
    want.i16(0).i32(TWV_GUI_SERVER_API);
    EXPECT_EQ(serve(req.s), greeted(want));
    expectPlayed(finish());
}

/*
** DELTAS over one cube takes horizon 0: the first matching row with points
** gives the second point array at the picked numbers; a later match is
** only read, rows of other horizons or variables are skipped.
*/
TEST_F(GuiRiskQuery, DeltasComeFromTheFirstMatchingRowsPointsAtHorizonZero) {
    OSTREL_DENSINFO dens = deltaDensity();
    std::string script = generalReads(TWV_QK_DENSITY, Bytes(), &dens);
    script += "write i32 8809\nwrite i32 4\nread bytes 8 0000000000000000\nwrite i32 2\n" + kRegionKeys;
    auto row = [](int32_t h, int32_t o, int32_t m, double base) {
        std::string s = header(h, o) + writeI32({m, 0}) + writeF64({0, 0, 0}) +
                        "write i64 0\nwrite i64 0\nwrite i64 0\nwrite f64 1\n";
        if (m < 1) return s;
        s += writeI32({m});
        for (int32_t a = 0; a < 2; ++a)
            for (int32_t j = 0; j < m; ++j) s += writeF64({base + 10 * a + j});
        return s;
    };
    script += row(1, 1, 3, 100) + row(0, 1, 3, 200) + row(0, 1, 3, 300) + row(0, 2, 0, 0) + kCloseAndGoodbye;
    start(script);
    EXPECT_EQ(serve(deltasRequest(0, 1, {2, 0}).s + GuiBytes().command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(2).f64(212).f64(210)));
    expectPlayed(finish());
}

/*
** Over a comparison's three cubes DELTAS looks for the first horizon of the
** cube asked (cube 1 after a cube of two horizons: horizon 2); the replay's
** cube number above the cubes falls back to the first cube with a warning.
*/
TEST_F(GuiRiskQuery, DeltasOverSeveralCubesTakeTheFirstHorizonOfTheCubeAsked) {
    TwvCubeRecord parents[3]{};
    parents[0].horizonCount = 2;
    parents[1].horizonCount = 3;
    parents[2].horizonCount = 1;
    TwvRunItems& it = state->gridClient.items;
    it.parents = parents;
    it.parentCount = 3;
    it.joinKind = 2;
    state->options.runFlags |= 0x80;
    state->queryResults.horizons.count = 6;
    OSTREL_DENSINFO dens = deltaDensity();
    std::string script = generalReads(TWV_QK_DENSITY, Bytes(), &dens);
    script += "write i32 8809\nwrite i32 2\nread bytes 8 0000000000000000\nwrite i32 1\n" + kRegionKeys;
    for (int32_t h : {0, 2}) {
        script += header(h, 0) + writeI32({2, 0}) + writeF64({0, 0, 0}) + "write i64 0\nwrite i64 0\nwrite i64 0\n" +
                  writeF64({1}) + writeI32({2});
        script += writeF64({1, 2, 10.0 + h, 20.0 + h});
    }
    script += "journal begin\njournal end\n";
    start(script);
    state->taskKind = TWV_TASK_CUBEINFO;
    EXPECT_EQ(serve(deltasRequest(1, 0, {1}).s + GuiBytes().command("GOODBYE").s),
              greeted(GuiBytes().i16(0).i32(1).f64(22)));
    expectPlayed(finish());
    qovt::clearHostRecords();
    EXPECT_EQ(processDeltaData(state.get(), nullptr, 4, "NOPE", 0, nullptr), 0);
    bool warned = false;
    for (const qovt::LogLine& l : qovt::logLines())
        warned = warned || l.text.find("Cube number 4 cannot be found for TESTUI DELTAS") != std::string::npos;
    EXPECT_TRUE(warned);
    it.parents = nullptr;
    it.parentCount = 0;
}

/* The grid out of memory: SENS and RFIM pass its -1 on, DELTAS answers 0; each reads the closing journals. */
TEST_F(GuiRiskQuery, AGridOutOfMemoryIsMinusOneForSensAndImportanceAndZeroForDeltas) {
    const std::string noMemory = "write i32 8810\nwrite i32 0\njournal begin\njournal end\n";
    OSTREL_DENSINFO dens = deltaDensity();
    std::string script = generalReads(TWV_QK_SENS, sensBlock({2}, 0, 0, 0.0001, 0.000001)) + noMemory;
    script += generalReads(TWV_QK_DENSITY, Bytes(), &dens) + noMemory;
    script += generalReads(TWV_QK_RFIM, Bytes()) + noMemory + kGoodbyeOnly;
    start(script);
    GuiBytes req = sensRequest(0, 0, {0});
    req.s += deltasRequest(0, 0, {0}).s;
    req.command("RFIM").text("_yxu_ALL_").i32(0).i32(0).command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(GuiBytes().i16(0).i32(-1).i16(0).i32(0).i16(0).i32(-1)));
    expectPlayed(finish());
}

/* A matching row without points answers 0 deltas. */
TEST_F(GuiRiskQuery, DeltasOfAMatchingRowWithoutPointsAreNone) {
    OSTREL_DENSINFO dens = deltaDensity();
    std::string script = generalReads(TWV_QK_DENSITY, Bytes(), &dens);
    script += "write i32 8809\nwrite i32 1\nread bytes 8 0000000000000000\nwrite i32 1\n" + kRegionKeys;
    script += header(0, 0) + writeI32({0, 0}) + writeF64({0, 0, 0}) + "write i64 0\nwrite i64 0\nwrite i64 0\n" +
              writeF64({1}) + kCloseAndGoodbye;
    start(script);
    EXPECT_EQ(serve(deltasRequest(0, 0, {1}).s + GuiBytes().command("GOODBYE").s), greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
}

/* An importance row: the header, the factor count, padding and two references; the keys follow where due. */
std::string rfimRow(int32_t h, int32_t o) { return header(h, o) + writeI32({0, 0}) + "write i64 0\nwrite i64 0\n"; }

std::string rfimFactors(const std::vector<int32_t>& numbers, double base) {
    std::string s = "write i32 " + std::to_string(numbers.size()) + "\n";
    for (int32_t n : numbers) s += writeI32({n});
    for (size_t j = 0; j < numbers.size(); ++j) s += writeF64({base - static_cast<double>(j)});
    return s;
}

/*
** Three sets that each hold a row of the asked horizon and variable give
** three blocks after the int32 1 (a row without risk factors its count 0); a negative horizon asks for horizon 0, PL's
** number (a kind-5 variable) asks for VALUE, and a number past the
** market-variable table gets an empty name.
*/
TEST_F(GuiRiskQuery, EveryMatchingImportanceRowGoesWithItsRankedRiskFactorsNames) {
    std::string script = generalReads(TWV_QK_RFIM, Bytes());
    script += "write i32 8809\nwrite i32 6\n";
    script += rfimRow(0, 0) + kRegionKeys + "write i32 1\n" + rfimFactors({4, 2}, 9);
    script += rfimRow(1, 0) + rfimFactors({3}, 5);
    script += rfimRow(0, 0) + kRegionKeys + rfimFactors({3, 99, 0}, 7);
    script += rfimRow(0, 1) + rfimFactors({}, 0) + rfimRow(1, 0) + kRegionKeys + rfimFactors({}, 0);
    script += rfimRow(0, 0) + rfimFactors({}, 0) + kCloseAndGoodbye;
    start(script);
    GuiBytes want;
    want.i16(0).i32(1);
    want.i32(2).i32(1).f64(9).f64(8).text("FX").text("IR_1Y");
    want.i32(3).i32(1).f64(7).f64(6).f64(5).text("IR_2Y").text("").text("SimulationReplication");
    want.i32(0); /* the third set's row ranks no risk factor */
    GuiBytes req = GuiBytes().command("RFIM").text("_yxu_ALL_").i32(-3).i32(1).command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(want));
    expectPlayed(finish());
}

/* q = 0: the GUI hears int32 1 and nothing more for the command. */
TEST_F(GuiRiskQuery, NoRowsPerSetGiveTheOneAlone) {
    std::string script = generalReads(TWV_QK_RFIM, Bytes());
    script += "write i32 8809\nwrite i32 1\n" + rfimRow(0, 0) + kRegionKeys + "write i32 0\n" + kCloseAndGoodbye;
    start(script);
    GuiBytes req = GuiBytes().command("RFIM").text("_yxu_ALL_").i32(0).i32(0).command("VERSION").command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(GuiBytes().i16(0).i32(1).i16(0).i32(TWV_GUI_SERVER_API)));
    expectPlayed(finish());
}

/* A cube without stored market states: 0, nothing on the grid, and no closing journals awaited. */
TEST_F(GuiRiskQuery, ImportanceWithoutStoredMarketStatesIsZeroWithoutTheGrid) {
    state->options.modeFlags |= 0x20000u;
    start(kGoodbyeOnly);
    GuiBytes req = GuiBytes().command("RFIM").text("_yxu_ALL_").i32(0).i32(0).command("GOODBYE");
    EXPECT_EQ(serve(req.s), greeted(GuiBytes().i16(0).i32(0)));
    expectPlayed(finish());
}

bool logged(const std::string& text) {
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

/*
** The replay names its output variable and risk factors (case ignored),
** leaves every class variable out and traces the answer; a name that is
** not found is reported and nothing goes to the grid; a DELTAS cube number
** (counted from 1) below 1 falls back to the first cube with a warning.
*/
TEST_F(GuiRiskQuery, TheReplayNamesItsVariablesAndTracesTheAnswers) {
    const std::string noKeys = "write i32 0\n";
    std::string script = generalReads(TWV_QK_SENS, sensBlock({4, 2}, 1, 1, 0.0001, 0.000001), nullptr, false);
    script += "write i32 8809\nwrite i32 1\n" + sensRow(3, 10, 20, noKeys) + "journal begin\njournal end\n";
    script += generalReads(TWV_QK_RFIM, Bytes(), nullptr, false) + "write i32 8809\nwrite i32 1\n" + rfimRow(0, 0) +
              noKeys + "write i32 1\n" + rfimFactors({2}, 3) + "journal begin\njournal end\n";
    start(script);
    replay();
    const char* const names[] = {"fx", "IR_1Y"};
    EXPECT_EQ(processSensData(state.get(), nullptr, "pl", 1, 2, names), 0);
    EXPECT_EQ(processRfimData(state.get(), nullptr), 0);
    const char* const unknown[] = {"IR_1Y", "EQ"};
    EXPECT_EQ(processSensData(state.get(), nullptr, "NOPE", 0, 1, names), 0);
    EXPECT_EQ(processSensData(state.get(), nullptr, "VALUE", 0, 2, unknown), 0);
    EXPECT_EQ(processDeltaData(state.get(), nullptr, 0, "NOPE", 0, nullptr), 0);
    EXPECT_EQ(processDeltaData(state.get(), nullptr, 1, "VALUE", 2, unknown), 0);
    expectPlayed(finish());
    for (const char* line :
         {"processSensData: [nTotalSensVars:3]", "processSensData: [rfId:FX]", "processSensData: [delta:10.000000",
          "processSensData: [rfId:IR_1Y]", "processSensData: [selfGamma:21.000000", "processSensData: [THETA]",
          "processSensData: [delta:12.000000", "processRfimData: outvar=value", "processRfimData: [nRiskFactors:1]",
          "processRfimData: IR_1Y[3.000000", "Output variable 'NOPE' cannot be found for TESTUI SENSITIVITIES.",
          "Risk factor 'EQ' cannot be found for TESTUI SENSITIVITIES.",
          "Cube number 0 cannot be found for TESTUI DELTAS, so the first cube will be used.",
          "Output variable 'NOPE' cannot be found for TESTUI DELTAS.",
          "Risk factor 'EQ' cannot be found for TESTUI DELTAS."})
        EXPECT_TRUE(logged(line)) << line;
}

}  // namespace

namespace {

using namespace guitest;

/*
** RFIM replayed with a row count: the options the grid is told during the
** call carry the statement's count; afterwards the session's count is
** back, or keeps the statement's when the session had none.
*/
TEST_F(GuiRiskQuery, TheReplayedImportanceAsksTheStatementsRowsForTheCallOnly) {
    const struct { int32_t before, after; } cases[] = {{7, 7}, {0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TavrelParse p;
        ASSERT_EQ(p.run("TASK=QUERY;\n TESTUI RFIM MAXVARS=3;"), 0);
        ASSERT_EQ(p.errors, 0);
        replay();
        state->querySession.nrfim = 3;
        std::string script = generalReads(TWV_QK_RFIM, Bytes(), nullptr, false);
        script += "write i32 8809\nwrite i32 0\njournal begin\njournal end\n";
        start(script);
        state->querySession.nrfim = c.before;
        TwvTestUIStmtStore(state.get(), p.node(1));
        TwvTestUI(state.get());
        expectPlayed(finish());
        EXPECT_EQ(state->querySession.nrfim, c.after);
        TwvCleanupGuiConnection(state.get());
    }
}

}  // namespace

namespace {

using namespace guitest;

/*
** With the debug option the importance query notes its row count, the
** rows per set and each row's risk-factor count; without it none of them.
*/
TEST_F(GuiRiskQuery, WithDebugTheImportanceQueryNotesItsCounts) {
    for (const int32_t debug : {1, 0}) {
        SCOPED_TRACE(debug);
        state->debugFlag = debug;
        state->endCodeSent = 0;
        std::string script = generalReads(TWV_QK_RFIM, Bytes());
        script += "write i32 8809\nwrite i32 4\n";
        script += rfimRow(0, 0) + kRegionKeys + "write i32 1\n" + rfimFactors({4, 2}, 9);
        script += rfimRow(1, 0) + rfimFactors({3}, 5);
        script += rfimRow(0, 0) + kRegionKeys + rfimFactors({3, 99, 0}, 7);
        script += rfimRow(1, 0) + rfimFactors({}, 0) + kCloseAndGoodbye;
        start(script);
        qovt::clearHostRecords();
        GuiBytes req = GuiBytes().command("RFIM").text("_yxu_ALL_").i32(0).i32(0).command("GOODBYE");
        serve(req.s);
        expectPlayed(finish());
        std::vector<std::string> notes;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 975 && m.number >= 527 && m.number <= 529)
                notes.push_back(std::to_string(m.number) + " " + m.args);
        const std::vector<std::string> want = {"527 4", "528 1", "529 2", "529 1", "529 3", "529 0"};
        EXPECT_EQ(notes, debug != 0 ? want : std::vector<std::string>{});
        TwvCleanupGuiConnection(state.get());
    }
    state->debugFlag = 0;
}

/*
** RFIM on a cube without horizons is read, noted (2258) and ends the
** procedure with 1012; replayed it is skipped with the note alone.
*/
TEST_F(GuiRiskQuery, ImportanceWithoutHorizonsEndsTheProcedure) {
    state->queryResults.horizons.count = 0;
    start("");
    peer.start(web, GuiBytes().command("RFIM").command("GOODBYE").s);
    TwvSetWebHostPort(state.get(), 600, nullptr, -1);
    TwvInitForGuiRequests(state.get());
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { TwvProcessGuiRequests(state.get()); }), 1012);
    EXPECT_TRUE(noted(2258));
    TwvCleanupGuiConnection(state.get());
    peer.finish();
    finish();
    replay();
    qovt::clearHostRecords();
    EXPECT_EQ(processRfimData(state.get(), nullptr), 0);
    EXPECT_TRUE(noted(2258));
    state->queryResults.horizons.count = 2;
}

}  // namespace

namespace {

using namespace guitest;

/*
** SENS, DELTAS and RFIM, each with every allocation of its session made to
** fail in turn: the session either ends the procedure with 1016 (the
** request's own numbers) or ends with its step not ended, never another
** code; once the query went to the grid its answer is read to its end, so
** the end code comes where the General waits for it (a closing journal
** that could not be relayed, 146, ends the session as a grid failure does).
*/
TEST_F(GuiRiskQuery, OutOfMemoryEndsWith1016OrKeepsTheChannelInStep) {
    std::string sens = generalReads(TWV_QK_SENS, sensBlock({2, 3, 4}, 1, 1, 0.0001, 0.000001));
    sens += "write i32 8809\nwrite i32 1\n" + sensRow(4, 10, 20) + kCloseAndGoodbye;
    OSTREL_DENSINFO dens = deltaDensity();
    std::string deltas = generalReads(TWV_QK_DENSITY, Bytes(), &dens);
    deltas += "write i32 8809\nwrite i32 2\nread bytes 8 0000000000000000\nwrite i32 2\n" + kRegionKeys;
    for (int32_t r = 0; r < 2; ++r)
        deltas += header(0, 1) + writeI32({3, 0}) + writeF64({0, 0, 0}) +
                  "write i64 0\nwrite i64 0\nwrite i64 0\nwrite f64 1\n" + writeI32({3}) + writeF64({1, 2, 3, 4, 5, 6});
    deltas += kCloseAndGoodbye;
    std::string rfim = generalReads(TWV_QK_RFIM, Bytes());
    rfim += "write i32 8809\nwrite i32 2\n" + rfimRow(0, 0) + kRegionKeys + "write i32 1\n" + rfimFactors({4, 2}, 9);
    rfim += rfimRow(1, 0) + rfimFactors({3}, 5) + kCloseAndGoodbye;
    const struct {
        const char* name;
        std::string script, request;
        bool readsNumbers; /* the request's risk-factor numbers: their buffer ends the procedure */
    } cases[] = {{"SENS", sens, sensRequest(1, 1, {0, 1, 2}).s, true},
                 {"DELTAS", deltas, deltasRequest(0, 1, {2, 0}).s, true},
                 {"RFIM", rfim, GuiBytes().command("RFIM").text("_yxu_ALL_").i32(0).i32(1).s, false}};
    for (const auto& c : cases) {
        const std::string req = c.request + GuiBytes().command("GOODBYE").s;
        int32_t ended = 0;
        for (int64_t failAt = 1; failAt < 40; ++failAt) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(failAt));
            start(c.script, 300);
            state->endCodeSent = 0;
            qovt::clearHostRecords();
            peer.start(web, req);
            TwvSetWebHostPort(state.get(), 600, nullptr, -1);
            TwvInitForGuiRequests(state.get());
            qovh_pool_fail_after(state->procPool, failAt);
            const int32_t code = qovt::runAsStep([&] { TwvProcessGuiRequests(state.get()); });
            qovh_pool_fail_after(state->procPool, 0);
            TwvCleanupGuiConnection(state.get());
            const std::string got = peer.finish();
            const std::string transcript = finish();
            EXPECT_TRUE(code == -1 || code == 1016) << code;
            ended += code == 1016 ? 1 : 0;
            const bool asked = transcript.find("MISMATCH item 1 ") == std::string::npos;
            if (asked && code == -1 && !noted(146)) expectPlayed(transcript);
            if (code == -1 && asked && state->endCodeSent == 1 && got.size() > 4 + 2 + 4) break;
        }
        EXPECT_EQ(ended >= 1, c.readsNumbers) << c.name;
    }
}

}  // namespace
