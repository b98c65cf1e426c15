/*
** SENS= of the OUTPUT statement on parsed statements: the risk factors,
** output variables, theta and cross-gamma settings the request takes from
** the statement, else from the sensitivity specification of the project's
** analysis, else by default, and kept from an earlier request; the
** refusals that end the procedure and the requests that are ignored.
** The market-state variables are a leading date pair, three rates and a
** text between them; the run's output variables VALUE, PL, an exposure
** kind that carries no derivatives and one more.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvoutput.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"
#include "testlib/frontfixture.h"

namespace {

using Ints = std::vector<int32_t>;

SensSpec* gSpec = nullptr;   /* what the loader gives as the analysis's specification */

class SensStmtTest : public FrontTest {
protected:
    NameInfo market[6]{};
    std::vector<std::string> outNames = {"VALUE", "PL", "EXPO", "SPREAD"};
    std::vector<int32_t> outLengths;
    std::vector<char*> outStrings;
    std::vector<uint32_t> outTypes = {0x3, 0x5, 0x20006, 0xA};

    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_STRESS;
        const struct {
            const char* name;
            int32_t width, offset;
        } vars[6] = {{"ANALYSIS", 8, 0}, {"_DATE_", 8, 8}, {"R1", 8, 16}, {"R2", 8, 24}, {"LABEL", 16, 32}, {"R3", 8, 48}};
        for (int32_t i = 0; i < 6; ++i) {
            std::memset(market[i].name, ' ', 32);
            std::memcpy(market[i].name, vars[i].name, std::strlen(vars[i].name));
            market[i].attr[0] = vars[i].width;
            market[i].attr[1] = vars[i].offset;
        }
        state->gridClient.market.vars = market;
        state->gridClient.market.varCapacity = 6;
        state->options.marketVarCount = 6;
        for (std::string& n : outNames) {
            outLengths.push_back(static_cast<int32_t>(n.size()));
            outStrings.push_back(n.data());
        }
        TwvOutVarSet& o = state->outVars;
        o.outVarCount = 4;
        o.outVarLengths = outLengths.data();
        o.outVarStrings = outStrings.data();
        o.outVarTypes = outTypes.data();
        gSpec = nullptr;
        env.inst[SEFRANE_GET_SENS_SPEC] = reinterpret_cast<void*>(+[](void**) -> SensSpec* { return gSpec; });
    }
    void TearDown() override {
        state->outVars = TwvOutVarSet{};
        state->gridClient.market.vars = nullptr;
        for (void*& t : state->openOutputTables)
            if (t != nullptr) xoclose(static_cast<XoTable*>(t), 0);
        FrontTest::TearDown();
    }
    /* "OUTPUT <options>;" as the first OUTPUT of its RUN group; the step's exit code (-1 when it returned). */
    int32_t output(const std::string& options) {
        QovpStmtNode* node = parse("TASK=STRESS; OUTPUT " + options + ";")[1];
        state->outputOptions.statementCount = 0;
        return step([&] { TwvOutputStmt(state.get(), node); });
    }
    const TwvSensRequest* request() { return state->queryLoop != nullptr ? state->queryLoop->sens : nullptr; }
    /* The request as {value indexes}, {variable numbers}, {output variables}, {theta, cross gammas}. */
    std::vector<Ints> fields() {
        const TwvSensRequest* r = request();
        if (r == nullptr) return {};
        return {Ints(r->valueIndexes, r->valueIndexes + r->factorCount), Ints(r->varNumbers, r->varNumbers + r->factorCount),
                Ints(r->outVars, r->outVars + r->outVarCount), Ints{r->theta, r->crossGammas}};
    }
    bool sensOpen() const { return state->openOutputTables[TWV_OUT_SENS] != nullptr; }
    void closeSens() { TwvCloseDSNoNotes(&state->openOutputTables[TWV_OUT_SENS]); }
};

/*
** In turn, in one procedure (the table closed between, as the query
** closes it): the defaults; the statement's lists (any case) and
** settings; the sensitivity specification's names and settings where the statement
** gives none; and a request without lists or settings that keeps the
** earlier settings and goes back to the default factors.
*/
TEST_F(SensStmtTest, TheRequestTakesTheStatementElseTheSpecificationElseTheDefaults) {
    twvrec::SensFactor names[2] = {{nullptr, 2, const_cast<char*>("r3")}, {nullptr, 2, const_cast<char*>("R2")}};
    SensSpec spec{0, 0.01, 0.002, 1, 1, 2, names};
    const struct {
        const char* options;
        SensSpec* spec;
        std::vector<Ints> want;
        Ints notes;
    } cases[] = {
        /* the leading numeric rates up to the first wider variable, the value, no theta or cross gammas */
        {"SENS=work.s", nullptr, {{2, 3}, {2, 3}, {0}, {0, 0}}, {}},
        {"SENS=work.s VARS=(r3 R1) OUTVARS2=(spread Pl _value_ value) THETA CROSSGAMMAS", nullptr,
         {{6, 2}, {5, 2}, {3, 0, 0, 0}, {1, 1}}, {}},
        /* NOTHETA wins over the sensitivity specification; a list of refused kinds only falls back to the value */
        {"SENS=work.s NOTHETA OUTVARS2=(expo)", &spec, {{6, 3}, {5, 3}, {0}, {0, 1}}, {394}},
        {"SENS=work.s HESSIAN VARS=(r1)", &spec, {{2}, {2}, {0}, {1, 1}}, {}},
        {"SENS=work.s NOCROSSGAMMAS", nullptr, {{2, 3}, {2, 3}, {0}, {1, 0}}, {}},
        {"SENS=work.s", nullptr, {{2, 3}, {2, 3}, {0}, {1, 0}}, {}},
    };
    const TwvSensRequest* first = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        gSpec = c.spec;
        EXPECT_EQ(output(c.options), -1);
        EXPECT_EQ(notes(), c.notes);
        if (!c.notes.empty()) {
            EXPECT_EQ(argsOf(394), "expo");
        }
        EXPECT_TRUE(sensOpen());
        EXPECT_EQ(fields(), c.want);
        if (first == nullptr) first = request();
        EXPECT_EQ(request(), first) << "one request for the procedure";
        closeSens();
    }
    /* no SENS= table: the other options do nothing */
    EXPECT_EQ(output("VARS=(nosuch) THETA"), -1);
    EXPECT_FALSE(sensOpen());
    EXPECT_EQ(fields()[3], (Ints{1, 0}));
}

TEST_F(SensStmtTest, RefusalsEndTheProcedureAndSomeRequestsAreOnlyIgnored) {
    const std::string longName(33, 'R');
    const struct {
        const char* why;
        std::string options;
        int32_t task;
        int32_t code;
        Ints notes;
        const char* args;
    } cases[] = {
        {"not a STRESS run", "SENS=work.s", TWV_TASK_QUERY, 1012, {2079}, nullptr},
        {"an unknown factor", "SENS=work.s VARS=(r1 nosuch)", TWV_TASK_STRESS, 3000, {393}, "nosuch"},
        {"one of the two leading values", "SENS=work.s VARS=(_date_)", TWV_TASK_STRESS, 3000, {393}, "_date_"},
        {"a name too long", "SENS=work.s VARS=(" + longName + ")", TWV_TASK_STRESS, 3000, {393}, longName.c_str()},
        {"an unknown output variable", "SENS=work.s OUTVARS2=(value nosuch)", TWV_TASK_STRESS, 3000, {395}, "nosuch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        state->taskKind = c.task;
        EXPECT_EQ(output(c.options), c.code);
        EXPECT_EQ(notes(), c.notes);
        if (c.args != nullptr) {
            EXPECT_EQ(argsOf(c.notes[0]), c.args);
        }
        closeSens();
    }
    state->taskKind = TWV_TASK_STRESS;
    /* a SENS table still requested: no second one */
    EXPECT_EQ(output("SENS=work.s"), -1);
    EXPECT_EQ(output("SENS=work.t"), 1012);
    EXPECT_EQ(notes(), Ints{397});
    EXPECT_EQ(argsOf(397), "SENS");
    closeSens();
    /* ignored, with no table kept: base cells, a comparison join */
    state->options.baseCell = 1;
    EXPECT_EQ(output("SENS=work.s VARS=(nosuch)"), -1);
    EXPECT_EQ(notes(), Ints{2547});
    EXPECT_FALSE(sensOpen());
    state->options.baseCell = 0;
    state->options.runFlags |= OSTREL_RUN_SUBCUBES;
    state->gridClient.items.joinKind = 2;
    EXPECT_EQ(output("SENS=work.s"), -1);
    EXPECT_EQ(notes(), Ints{2553});
    EXPECT_FALSE(sensOpen());
    state->options.runFlags &= ~OSTREL_RUN_SUBCUBES;
    state->gridClient.items.joinKind = 0;
    /* the procedure's ALLPRICE table gives way to SENS */
    QovpTableRef allPrice{};
    state->outputRequests.allPrice.ref = &allPrice;
    EXPECT_EQ(output("SENS=work.s"), -1);
    EXPECT_EQ(notes(), Ints{2225});
    EXPECT_EQ(state->outputRequests.allPrice.ref, nullptr);
    EXPECT_TRUE(sensOpen());
}

}  // namespace
