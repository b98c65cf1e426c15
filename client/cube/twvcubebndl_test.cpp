/*
** Tests of the cube bundles: a stress cube read back in its own order (the
** base case a run holds kept, the class-variable name infos made anew, the
** node list handed back, the positions read without the stored-positions
** bit), its refusals, the HORIZON statement's horizons stored and read, and
** the output variables of a STRESS run: the stored ones, the environment's,
** or the environment's checked against the stored ones.
*/
#include <strings.h>

#include <cmath>
#include <fstream>

#include "client/cube/twvcubekinds.h"
#include "client/front/twvoutvarset.h"
#include "cubetest.h"
#include "methods/sefraneslots.h"
#include "testlib/fakeenv.h"
#include "testlib/tavrelparse.h"

namespace {

using namespace cubetest;

int32_t loadMinimal(void**, const void*, int32_t, const char*, int32_t, const char*) { return 0; }
int32_t setProject(void**, const char*) { return 0; }

/* An "OutVars" item of the variables (name, type word), no cumulative definitions. */
std::string outVarsItem(const std::vector<std::pair<std::string, uint32_t>>& vars) {
    std::string b = i32(static_cast<int32_t>(vars.size())) + i32(40);
    for (const auto& [name, type] : vars) b += text(name) + i32(static_cast<int32_t>(type)) + i32(0);
    return b;
}

/* The method-level set's names. */
std::vector<std::string> namesOf(const TwvOutVarSet& s) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < s.outVarCount; ++i) out.emplace_back(s.outVarStrings[i], s.outVarLengths[i]);
    return out;
}

class StressBundleTest : public CubeStoreTest {
protected:
    FakeEnv env;
    std::unique_ptr<TavrelParse> parsed;
    const std::vector<std::pair<std::string, std::string>> head = {
        {"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)},
        {"RiskMetastore", i64(4) + "META"},
        {"RiskDatastore", i64(4) + "DATA"},
    };

    void SetUp() override {
        CubeStoreTest::SetUp();
        env.inst[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadMinimal);
        env.inst[SEFRANE_SET_PROJECT_BY_NAME] = reinterpret_cast<void*>(&setProject);
    }
    void TearDown() override {
        if (state->methodOutVars.outVarPool != nullptr)
            state->methodOutVars.outVarPool->destroy(state->methodOutVars.outVarPool);
        state->methodOutVars = TwvOutVarSet{};
        CubeStoreTest::TearDown();
    }
    /* A STRESS run (statement options given) on the stored cube of items, its version read. */
    void openStress(const std::vector<std::pair<std::string, std::string>>& items, const std::string& options = "") {
        closeStore(*state);
        std::filesystem::remove(cubePath);
        std::vector<std::pair<std::string, std::string>> all = head;
        all.insert(all.end(), items.begin(), items.end());
        writeStore(cubePath, all);
        if (state->methodOutVars.outVarPool != nullptr)
            state->methodOutVars.outVarPool->destroy(state->methodOutVars.outVarPool);
        reset(*state, TWV_TASK_STRESS);
        state->riskEnv = env.inst;
        parsed = std::make_unique<TavrelParse>();
        ASSERT_EQ(parsed->run("TASK=STRESS;" + options), 0);
        ASSERT_EQ(parsed->errors, 0) << options;
        state->procStmt = parsed->node(0);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        ASSERT_EQ(step([&] {
                      TwvReadVersion(state.get());
                      xexit(0, 0);
                  }),
                  0);
    }
    /* Read the stress cube as a step: its exit code, -1 when it returned (the result in *rc). */
    int32_t readStress(int32_t* rc, void** list = nullptr) {
        return step([&] { *rc = TwvReadStressCube(state.get(), list); });
    }
};

/*
** Written by a distributing run, read by a STRESS run: the objects in the
** stress order, the positions read without the stored-positions bit after
** the node items, no BASECASE read while the run holds a base case, the
** class-variable name infos in a new array, the node list handed back.
*/
TEST_F(StressBundleTest, AStressCubeReadsInItsOwnOrderAndKeepsTheRunsBaseCase) {
    reset(*state, TWV_TASK_DISTRIBUTE);
    create(*state);
    NameInfo pos[1] = {};
    std::memcpy(pos[0].name, "InstID", 6);
    pos[0].attr[0] = 8;
    state->gridClient.positions.pos.info = pos;
    state->gridClient.positions.pos.count = 1;
    TwvCrossClassVar instId{6, 0, 8, "InstID", nullptr, 2, {}};
    TwvCrossClassVar* cross[1] = {&instId};
    NameInfo crossInfo[1] = {};
    std::memcpy(crossInfo[0].name, "InstID", 6);
    crossInfo[0].attr[3] = 41;
    state->classVars.crossCount = 1;
    state->classVars.crossVars = cross;
    state->classVars.crossNameInfo = crossInfo;
    std::vector<TwvCubeMachine> nodes(2);
    std::memcpy(nodes[0].machine, "c0", 2);
    nodes[1].sequence = 1;
    std::memcpy(nodes[1].machine, "g", 1);
    state->gridClient.cubeMachines = nodes.data();
    state->gridClient.cubeMachineCount = 2;
    state->nodesInUse = 1;
    double base[2] = {0.05, 1.1};
    state->options.marketRowWidth = 2;
    state->gridClient.items.baseCaseRow = base;
    for (int32_t which = 0; which < 2; ++which) {
        const auto file = dir / ("env" + std::to_string(which));
        std::ofstream(file, std::ios::binary) << (which == 0 ? "META" : "DATA");
        const std::wstring w = file.wstring();
        ASSERT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), which), 0);
    }
    ASSERT_EQ(step([&] {
                  TwvReadWritePositionInfo(state.get(), 8);
                  TwvReadWriteQuadPositionInfo(state.get(), 8);
                  for (const int32_t kind : {17, 3, 1, 16}) TwvReadWriteObject(state.get(), kind, 8);
                  TwvReadWriteNameInfo(state.get(), nullptr, 8);
                  TwvReadWriteMachineNames(state.get(), 8, 0);
                  xexit(0, 0);
              }),
              0)
        << ::testing::PrintToString(notes());
    state->gridClient.items.baseCaseRow = nullptr;
    state->gridClient.positions.pos = TwvPosVarSet{};
    TwvCloseCubeDesc(state.get(), 1, 1);
    ASSERT_EQ(item(cubePath, "BaseCase"), i32(2) + f64(0.05) + f64(1.1));

    /* the stored cube read by a STRESS run that holds a base case of its own */
    reset(*state, TWV_TASK_STRESS);
    state->riskEnv = env.inst;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    ASSERT_EQ(step([&] {
                  TwvReadVersion(state.get());
                  xexit(0, 0);
              }),
              0);
    double own[2] = {0.06, 1.2};
    state->gridClient.items.baseCaseRow = own;
    state->options.marketRowWidth = 2;
    NameInfo stale[1] = {};
    state->classVars.crossNameInfo = stale;
    state->debugFlag = 1;
    void* list = nullptr;
    int32_t rc = -2;
    ASSERT_EQ(readStress(&rc, &list), -1) << ::testing::PrintToString(notes());
    EXPECT_EQ(rc, 0);
    /* the objects (545) and the items of each node and name-info family (546), in the order read */
    std::string trace, last;
    for (const qovt::HostMessage& m : qovt::hostMessages()) {
        if (m.group != kGroup || (m.number != 545 && m.number != 546)) continue;
        const std::string word = m.number == 545 ? m.args.substr(m.args.rfind(' ') + 1)
                                                 : m.args.substr(5, m.args.find(' ', 5) - 5);
        if (word != last) trace += word + " ";
        last = word;
    }
    EXPECT_EQ(trace, "OPTIONS NNODES CUBEINFO OUTPUT MKTVARDESCS RESULTS CFDATES CLASSVARS NAMEINFO MACHINENAMES "
                     "MACHINE INSTVARINFO HIERARCHY INSTTYPEWITHPOS STATISTICS COMPVARS UIDEFAULTS BENCHMARKDESCS "
                     "SCHEMA CPTYVARDESCS CPTYOUTVARDESCS MITVARDESCS ECONDATA UIEXTLINKS HORIZONSTATEMENT "
                     "USERFILES OUTVARS ");
    EXPECT_EQ(state->cubeDesc.baseCase, nullptr) << "the run's own base case stays";
    EXPECT_EQ(state->gridClient.items.baseCaseRow, static_cast<void*>(own));
    ASSERT_EQ(state->gridClient.positions.pos.count, 1);
    EXPECT_STREQ(state->gridClient.positions.pos.info[0].name, "InstID");
    ASSERT_NE(state->classVars.crossNameInfo, static_cast<void*>(stale));
    EXPECT_EQ(static_cast<const NameInfo*>(state->classVars.crossNameInfo)[0].attr[3], 41);
    ASSERT_EQ(list, state->cubeDesc.machines);
    EXPECT_STREQ(static_cast<const TwvCubeMachine*>(list)[1].machine, "g");

    /* without a base case of its own the run takes the stored one */
    closeStore(*state);
    reset(*state, TWV_TASK_STRESS);
    state->riskEnv = env.inst;
    ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    state->options.marketRowWidth = 2;
    ASSERT_EQ(readStress(&rc), -1) << ::testing::PrintToString(notes());
    ASSERT_EQ(state->cubeDesc.baseCaseCount, 2);
    EXPECT_EQ(state->cubeDesc.baseCase[1], 1.1);
}

TEST_F(StressBundleTest, AReadWithoutStateOrPoolIsRefused) {
    qovt::clearHostRecords();
    RGRDStr bare{};
    EXPECT_EQ(TwvReadStressCube(&bare, nullptr), -1);
    EXPECT_TRUE(noted(426));
    EXPECT_EQ(TwvReadStressCube(nullptr, nullptr), -1);
}

/* HORIZONSTATEMENT: the statement's horizons stored; read only into a run without its own. */
TEST_F(StressBundleTest, TheHorizonStatementsHorizonsAreStoredAndTheRunsOwnTakePrecedence) {
    reset(*state, TWV_TASK_DISTRIBUTE);
    create(*state);
    int32_t given[2] = {1, 3};
    state->outputOptions.resultSetHorizons = given;
    state->outputOptions.resultSetHorizonCount = 2;
    ASSERT_EQ(TwvReadWriteObject(state.get(), 29, 8), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "HorizonStatement"), i32(2) + i32(1) + i32(3));

    struct Case {
        const char* what;
        std::string stored;
        int32_t ownCount;
        std::vector<int32_t> want;
    } cases[] = {
        {"a run without a HORIZON statement takes the stored horizons", i32(2) + i32(1) + i32(3), 0, {1, 3}},
        {"the run's own horizons stay", i32(2) + i32(1) + i32(3), 1, {7}},
        {"a stored count of 0 reads nothing", i32(0), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openStress({{"HorizonStatement", c.stored}});
        int32_t own[1] = {7};
        RgrdOutputOptions& o = state->outputOptions;
        o.resultSetHorizons = c.ownCount > 0 ? own : nullptr;
        o.resultSetHorizonCount = c.ownCount;
        ASSERT_EQ(TwvReadWriteObject(state.get(), 29, 1), 0);
        EXPECT_EQ(std::vector<int32_t>(o.resultSetHorizons, o.resultSetHorizons + o.resultSetHorizonCount), c.want);
    }
    /* a count beyond the item is refused, never read past */
    openStress({{"HorizonStatement", i32(5) + i32(1)}});
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 29, 1); }), 1012);
    EXPECT_TRUE(noted(432));
}

/*
** The output variables of a STRESS run: the stored ones unless the
** environment changed or the statement asks for variables; the
** environment's for a cube without result sets; otherwise the
** environment's checked against the stored ones, which the run keeps.
*/
TEST_F(StressBundleTest, AStressRunTakesTheStoredTheEnvironmentsOrTheCheckedOutputVariables) {
    env.outVar(env.projectOutVars, "DUR", 0);
    env.outVar(env.projectOutVars, "MacaulayDur", 1);   /* type code 11 */
    env.outVar(env.projectOutVars, "POSTVAL", 0x10000u);
    using Names = std::vector<std::string>;
    const std::string stored = outVarsItem({{"VALUE", 3}, {"DUR", 10}, {"OLD", 10}});
    /* the environment's own set, as a cube priced in it stores it */
    openStress({{"OutVars", stored}}, " OUTVARS ADD=(DUR);");
    ASSERT_EQ(step([&] { SetStressOutVars(state.get()); }), -1) << ::testing::PrintToString(notes());
    std::vector<std::pair<std::string, uint32_t>> envVars;
    for (int32_t i = 0; i < state->methodOutVars.outVarCount; ++i)
        envVars.emplace_back(std::string(state->methodOutVars.outVarStrings[i], state->methodOutVars.outVarLengths[i]),
                             state->methodOutVars.outVarTypes[i]);
    const Names envNames = namesOf(state->methodOutVars);
    auto at = [&](const std::string& name) {
        for (size_t i = 0; i < envVars.size(); ++i)
            if (strcasecmp(envVars[i].first.c_str(), name.c_str()) == 0) return i;
        ADD_FAILURE() << name << " is not in the environment's set";
        return size_t{0};
    };
    EXPECT_EQ(envVars[at("MacaulayDur")].second & TWV_OV_CODE_MASK, 11u);
    EXPECT_NE(envVars[at("POSTVAL")].second & TWV_OV_TRAILING, 0u);
    const std::string storedAll = outVarsItem(envVars);
    envVars[at("DUR")].second |= 0x40000u;   /* DUR stored with another flag */
    envVars.emplace_back("EXTRA", 10);
    const std::string storedOther = outVarsItem(envVars);
    Names otherNames = envNames;
    otherNames.push_back("EXTRA");
    struct Case {
        const char* what;
        std::string item;
        std::string options;
        const char* project;     /* PROJECT= of the run, or null */
        int32_t results;         /* result sets of the cube */
        int32_t code;            /* the step's exit, -1 when it went on */
        Names names;             /* the run's method-level set (empty: the environment's) */
        std::vector<int32_t> want;   /* notes of interest seen */
        std::vector<int32_t> not_;   /* and not seen */
    } cases[] = {
        {"the same environment reads the stored variables", stored, "", nullptr, 0, -1,
         {"VALUE", "DUR", "OLD"}, {}, {2035}},
        {"a request on a cube with result sets is noted and ignored", stored, " OUTVARS ADD=(DUR);", nullptr, 2, -1,
         {"VALUE", "DUR", "OLD"}, {2035}, {}},
        {"a request on a cube without result sets takes the environment's", stored, " OUTVARS ADD=(DUR);", nullptr, 0,
         -1, {}, {}, {2035}},
        {"another project on a cube without result sets takes the environment's", stored, "", "OTHER", 0, -1,
         {}, {}, {3035}},
        {"another project: a pricing-only measure the cube lacks ends the run", stored, "", "OTHER", 1, 3000, {},
         {3034, 3058}, {}},
        {"another project: the same variables keep the stored set", storedAll, "", "OTHER", 1, -1,
         {}, {}, {3034, 3035, 3036, 3058}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openStress({{"OutVars", c.item}}, c.options);
        if (c.project != nullptr) std::snprintf(state->envName, sizeof state->envName, "%s", c.project);
        state->resultsCube.storedCount = c.results;
        EXPECT_EQ(step([&] { SetStressOutVars(state.get()); }), c.code) << ::testing::PrintToString(notes());
        for (int32_t n : c.want) EXPECT_TRUE(noted(n)) << n << ::testing::PrintToString(notes());
        for (int32_t n : c.not_) EXPECT_FALSE(noted(n)) << n << ::testing::PrintToString(notes());
        if (c.code == -1) {
            EXPECT_EQ(namesOf(state->methodOutVars), c.names.empty() ? envNames : c.names);
            EXPECT_GE(state->outVars.outVarCount, state->methodOutVars.outVarCount) << "the actual set is made";
        }
    }

    /* the notes of the check, each with its variable */
    openStress({{"OutVars", storedOther}});
    env.outVar(env.projectOutVars, "NEWVAR", 0);
    std::memcpy(state->envName, "OTHER", 6);
    state->resultsCube.storedCount = 1;
    EXPECT_EQ(step([&] { SetStressOutVars(state.get()); }), -1) << ::testing::PrintToString(notes());
    EXPECT_EQ(argsOf(3035), "NEWVAR");
    EXPECT_EQ(argsOf(3036), "DUR");
    EXPECT_FALSE(noted(3034)) << "as many variables on both sides";
    EXPECT_EQ(namesOf(state->methodOutVars), otherNames) << "the stored set is the run's";
    /* an exported store named instead of a project: the count differs (3033) */
    openStress({{"OutVars", storedAll}});
    char libref[9] = "STORELIB";
    state->storeLibref = libref;
    state->resultsCube.storedCount = 1;
    EXPECT_EQ(step([&] { SetStressOutVars(state.get()); }), -1) << ::testing::PrintToString(notes());
    EXPECT_TRUE(noted(3033));
    EXPECT_EQ(argsOf(3035), "NEWVAR");
}

}  // namespace
