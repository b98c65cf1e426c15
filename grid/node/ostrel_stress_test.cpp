/*
** The inputs of a stress analysis on the grid node: the driver expansion,
** the base portfolio perturbations and the scenario records of the stored
** result sets.
*/
#include "grid/node/ostrel_test.h"

namespace {

using namespace ostreltest;

/*
** Step 5 of a STRESS run on a cube whose results keep scenarios: the first
** active Captain sends their count, hears the General's, then each record
** in list order (its steps, its index per cube, its horizon-0 flag, the
** result set's, its own and its version names); the General's method
** runtime makes as many records and fills them as they come. A Captain
** that is not the first active one fills its records alone; every node
** then votes once. An answer unlike the count, a General that made none
** and a negative count fail the vote.
*/
struct StressRecords : Steps {
    CaptainCompute pricer{};
    CubeCtx cube{};
    PricingProgram program{};
    StressScenario up{}, down{};
    CpnScenario scen[2]{};
    ScenarioNode node{};
    ScenarioNode* lists[1] = {&node};
    void SetUp() override {
        Steps::SetUp();
        ns.base.cubeCount = 1;
        ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
        program.runtime = runtime();
        ns.program = &program;
        /* one cube of one kept result "shifted": UP over two steps from horizon 0, DOWN over one */
        up.startsAtZero = 1;
        strcpy(up.version, "V2");
        const char* names[2] = {"UP", "DOWN"};
        for (int32_t i = 0; i < 2; ++i) {
            scen[i].steps = scen[i].declaredSteps = 2 - i;
            scen[i].name = names[i];
            scen[i].nameLength = static_cast<int32_t>(strlen(names[i]));
            scen[i].resultSet = "shifted";
            scen[i].resultSetLength = 7;
            scen[i].runtime = i == 0 ? &up : &down;
        }
        scen[0].next = &scen[1];
        node.scenarios = &scen[0];
        pricer.compute.shape.cubeCount = 1;
        pricer.compute.cubes = &cube;
        pricer.compute.cubeScenarios = lists;
        c.pricer = &pricer;
    }
    void TearDown() override {
        reinterpret_cast<SefraneExtRec*>(ns.methodExtension)->DestroyInstance(ns.methodExtension, ns.methodInstance);
        k.h->qovExtensionRelease(k.h, ns.methodExtension);
        ns.program = nullptr;
        Steps::TearDown();
    }
    void** runtime() {
        return reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
    }
    /* The int32 sends before the node's vote, and the number of votes. */
    std::pair<std::vector<int32_t>, int32_t> sendsBeforeVote(bool int32Only) const {
        std::vector<int32_t> sent;
        int32_t votes = 0;
        for (const Call& call : r.calls) {
            if (call.op == "allreduce") ++votes;
            if (votes == 0 && call.op == "send" && (!int32Only || call.type == kInt32)) sent.push_back(call.value);
        }
        return {sent, votes};
    }
    /* The records of the runtime's list: steps, index, horizon-0 flag, result set, name, version. */
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (auto* q = static_cast<QueryScenario*>(runtime()[QRI_W_SCENLIST]); q != nullptr; q = q->next)
            out.push_back(std::to_string(q->columns) + " " + std::to_string(q->perSet[0]) + " " +
                          std::to_string(q->horizonZero) + " " + q->resultSet + " " + q->name + " " + q->version);
        return out;
    }
};

/*
** A STRESS run's drivers (step 26) and base portfolio perturbations (step
** 29): without any, the count alone goes out (drivers with their end
** broadcast); every driver name goes to the Captains and the General takes
** one count per driver from every active Captain before the end
** broadcast; every perturbation record field is relayed in its order. A
** Captain without a compute object to keep them in still takes every
** record, so no node waits, and then fails the step with status 1.
*/
TEST_F(Steps, DriversAndBasePerturbationsAreRelayedInStepOnEveryNode) {
    struct Case {
        uint32_t step;
        std::deque<int32_t> client; /* the client's ints */
        std::vector<std::string> generalOps;
        std::deque<int32_t> captainWords; /* the int32 broadcasts a Captain takes */
        std::vector<std::string> captainOps;
        bool captainFails;
    };
    const std::vector<std::string> record = {
        "read:4", "bcast:1", "read:4", "bcast:1", "read:8", "bcast:1", "read:8", "bcast:1", "read:8", "bcast:1",
        "read:4", "bcast:1", "read:3", "bcast:3", "read:4", "bcast:1", "read:4", "bcast:1", "read:4", "bcast:1"};
    std::vector<std::string> perturbed = {"read:4", "bcast:1"};
    perturbed.insert(perturbed.end(), record.begin(), record.end());
    std::vector<std::string> taken = {"bcast:1"};
    for (const char* op :
         {"bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:1", "bcast:3", "bcast:1", "bcast:1", "bcast:1"})
        taken.push_back(op);
    const Case cases[] = {
        {26, {0}, {"read:4", "bcast:1", "bcast:1"}, {0, 0}, {"bcast:1", "bcast:1"}, false},
        {26,
         {2},
         {"read:4", "bcast:1", "read:32", "bcast:32", "read:32", "bcast:32", "recv:1", "recv:1", "recv:1", "recv:1",
          "recv:1", "recv:1", "bcast:1"},
         {2, 0},
         {"bcast:1", "bcast:32", "bcast:32", "bcast:1"},
         false},
        {29, {0}, {"read:4", "bcast:1"}, {0}, {"bcast:1"}, false},
        {29, {1, 7, 1, 3, 2, 5, 0}, perturbed, {1, 7, 1, 3, 2, 5, 0}, taken, true},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(testing::Message() << "step " << x.step << ", " << x.client.front());
        r.calls.clear();
        r.readInts = x.client;
        EXPECT_EQ(GeneralTask(&g, x.step), QOV_OK);
        EXPECT_EQ(ops(), x.generalOps);
        r.calls.clear();
        r.captainSide = true;
        r.words = x.captainWords;
        const QovStatus cst = CaptainTask(&c, x.step);
        r.captainSide = false;
        EXPECT_EQ(cst, x.captainFails ? QovStatus{1} : QOV_OK);
        EXPECT_EQ(ops(), x.captainOps);
        EXPECT_TRUE(r.words.empty()) << "every word the General sent is taken";
    }
}

/*
** Step 29 on a Captain with a compute object: the records become the base
** perturbations of its perturbation set; a later step 29 starts the base
** perturbations afresh; a record with an unknown rule type or a variable
** outside the position descriptions fails the step, the records after it
** still taken so the General's broadcasts stay in step; descriptions whose
** offsets are not the record layout the perturbations write are refused.
*/
TEST_F(Steps, ACaptainKeepsTheRelayedBasePerturbationsInItsComputeObject) {
    NameInfo vars[2] = {pricingsetup::var("NOTIONAL", 1, 8, 0), pricingsetup::var("DESK", 0, 8, 8)};
    ns.posVars = vars;
    ns.posVarCount = 2;
    ns.options.threadsPerNode = 1;
    ASSERT_EQ(CaptainComputeCreate(&c), QOV_OK);
    /* count, then per record: variable, kind, value length, change type, rule type, rule length */
    auto record = [](int32_t var, int32_t change, int32_t rule) {
        return std::deque<int32_t>{var, 301, 0, change, rule, 0};
    };
    struct Case {
        const char* what;
        std::vector<std::deque<int32_t>> records;
        QovStatus st;
        int32_t nodes;
    } const cases[] = {
        {"two records", {record(0, 2, 0), record(1, 1, 0)}, QOV_OK, 2},
        {"afresh", {record(0, 3, 0)}, QOV_OK, 1},
        {"rule type 7", {record(0, 2, 7), record(0, 2, 0)}, QovStatus{0xFFFFFFFFu}, 1},
        {"variable 2 of 2", {record(2, 2, 0), record(0, 2, 0)}, QOV_S_BADARG, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.captainSide = true;
        r.words = {static_cast<int32_t>(x.records.size())};
        for (const auto& w : x.records) r.words.insert(r.words.end(), w.begin(), w.end());
        EXPECT_EQ(CaptainTask(&c, 29), x.st);
        r.captainSide = false;
        EXPECT_TRUE(r.words.empty()) << "every record is taken";
        const PortPertSet* set = computeOf(&c)->portfolioPerturbs;
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->base.count, x.nodes);
    }
    vars[1].attr[1] = 12;
    r.captainSide = true;
    r.words = {1, 0, 301, 0, 2, 0, 0};
    EXPECT_EQ(CaptainTask(&c, 29), QOV_S_BADARG);
    r.captainSide = false;
    EXPECT_TRUE(r.words.empty()) << "every record is taken";
    bool said = false;
    for (const qovt::Line& l : lines())
        said =
            said || std::string(l.text.begin(), l.text.end()).find("do not follow the row layout") != std::string::npos;
    EXPECT_TRUE(said);
    CaptainComputeDestroy(&c);
    ns.posVars = nullptr;
    ns.posVarCount = 0;
}

TEST_F(StressRecords, TheFirstActiveCaptainSendsEachKeptScenariosRecordAndTheGeneralsRuntimeKeepsThem) {
    const std::vector<std::string> kept = {"2 0 1 shifted UP V2", "1 1 0 shifted DOWN "};
    ns.firstActive = 0;
    struct Case {
        const char* what;
        int32_t rank;   /* the Captain's */
        int32_t answer; /* the General's */
        QovStatus status;
        std::vector<int32_t> sent; /* the Captain's int32 sends */
    } const cases[] = {
        {"the first active Captain", 0, 2, QOV_OK, {2, 2, 0, 1, 1, 1, 0}},
        {"another Captain", 1, 2, QOV_OK, {}},
        {"an answer unlike the count", 0, 0, TWVS1_CONTROLLED_STOP, {2}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.sentTexts.clear();
        r.words = {x.answer};
        ns.ownRank = x.rank;
        EXPECT_EQ(cpnStressScenarios(&c), x.status);
        const auto [sent, votes] = sendsBeforeVote(true);
        EXPECT_EQ(sent, x.sent);
        EXPECT_EQ(votes, 1);
        if (x.status == QOV_OK && x.rank == 0) {
            EXPECT_EQ(r.sentTexts, (std::vector<std::string>{"shifted", "UP", "V2", "shifted", "DOWN", ""}));
        }
        /* the Captain's runtime keeps its records, filled unless the step failed */
        const std::vector<std::string> have = records();
        ASSERT_GE(have.size(), 2u);
        if (x.status == QOV_OK) {
            EXPECT_EQ(std::vector<std::string>(have.end() - 2, have.end()), kept);
        }
    }
    /* the General: the count, its answer, then the records as the Captain sent them */
    const size_t before = records().size();
    struct Gen {
        const char* what;
        int32_t count;
        QovStatus status;
        int32_t answer;            /* sent back; -1 none */
        QovStatus before = QOV_OK; /* the step's status so far */
    } const gens[] = {
        {"two records", 2, QOV_OK, 2},
        {"none", 0, QOV_OK, -1},
        {"a negative count", -1, TWVS1_CONTROLLED_STOP, 0},
        {"a step that failed before, with no runtime taken", 2, TWVS1_CONTROLLED_STOP, 0, QOV_S_NOMEM},
    };
    for (const Gen& x : gens) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.words = {x.count, 2, 0, 1, 1, 1, 0};
        r.texts = {"shifted", "UP", "V2", "shifted", "DOWN", ""};
        EXPECT_EQ(genStressScenarios(&g, x.before), x.status);
        const auto [sent, votes] = sendsBeforeVote(false);
        EXPECT_EQ(sent, x.answer >= 0 ? std::vector<int32_t>{x.answer} : std::vector<int32_t>{});
        EXPECT_EQ(votes, 1);
    }
    const std::vector<std::string> have = records();
    ASSERT_EQ(have.size(), before + 2) << "the General's runtime made two records";
    EXPECT_EQ(std::vector<std::string>(have.end() - 2, have.end()), kept) << "each name ends at its NUL";
}

/*
** A Captain whose kept scenarios' records cannot be had (its runtime's
** allocation fails): as the first active Captain it sends a count of 0;
** either way it sends no record and fails the vote. Every node sees the
** failed vote: the Captains end with the controlled stop after shipping
** their journals, and the General, which heard 0 and so waits for no
** record, sends the client the journals and the failure word.
*/
TEST_F(StressRecords, RecordsThatCannotBeMadeFailTheVoteOnEveryNode) {
    ns.firstActive = 0;
    struct Case {
        const char* what;
        int32_t rank;
        bool noRoom; /* the records' allocation fails here */
        int32_t sum; /* the vote's sum over the nodes */
        QovStatus status;
        std::vector<int32_t> sent; /* the int32 sends before the vote */
        int32_t vote;              /* this node's vote */
    } const cases[] = {
        {"the first active Captain", 0, true, 1, TWVS1_CONTROLLED_STOP, {0}, 1},
        {"another Captain", 1, true, 1, TWVS1_CONTROLLED_STOP, {}, 1},
        {"a sound Captain beside a failed one", 1, false, 1, TWVS1_CONTROLLED_STOP, {}, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        r.calls.clear();
        r.sentTexts.clear();
        r.words.clear();
        r.sums = {x.sum};
        ns.ownRank = x.rank;
        const size_t before = records().size();
        if (x.noRoom) qovh_pool_fail_after(ns.base.pool, 1);
        EXPECT_EQ(cpnStressScenarios(&c), x.status);
        qovh_pool_fail_after(ns.base.pool, 0);
        /* before the vote: the count alone, no record */
        const auto [sent, votes] = sendsBeforeVote(false);
        EXPECT_EQ(sent, x.sent);
        ASSERT_EQ(votes, 1);
        int32_t vote = -1;
        for (const Call& call : r.calls)
            if (call.op == "allreduce") vote = call.value;
        EXPECT_EQ(records().size(), before + (x.noRoom ? 0u : 2u));
        /* the journals follow the failed vote */
        bool after = false, shipped = false;
        for (const Call& call : r.calls) {
            if (call.op == "allreduce") after = true;
            else if (after && call.op == "send") shipped = true;
        }
        EXPECT_TRUE(shipped) << "the Captain's journals go to the General";
        EXPECT_EQ(vote, x.vote);
    }
    /* the General heard 0: no answer, no record; its vote fails with the Captain's, the client gets the word */
    r.calls.clear();
    r.client.clear();
    r.words = {0};
    r.sums = {1};
    EXPECT_EQ(genStressScenarios(&g), TWVS1_CONTROLLED_STOP);
    const auto [sent, votes] = sendsBeforeVote(false);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(votes, 1);
    ASSERT_GE(r.client.size(), 4u);
    int32_t word = 0;
    memcpy(&word, r.client.data() + r.client.size() - 4, 4);
    EXPECT_EQ(word, OSTREL_W_FAILED);
    /* a General whose own vote is sound and the sum is too goes on without a word */
    r.calls.clear();
    r.client.clear();
    r.words = {0};
    r.sums = {0};
    EXPECT_EQ(genStressScenarios(&g), QOV_OK);
    EXPECT_TRUE(r.client.empty());
}

/*
** A cube group of two cubes (a join of two results cubes): the records
** stand for the first cube's kept scenarios, each with its index for both
** cubes, and the second cube's thread prices are merged into the first
** cube's scenarios (the per-cube lists made when they have none), unless
** the first cube keeps base cells.
*/
TEST_F(StressRecords, TheLaterCubeOfAGroupIsMergedIntoItsFirstUnlessItKeepsBaseCells) {
    constexpr int32_t T = 2;
    CubeCtx cubes[2]{};
    CpnScenario later[2]{};
    ScenarioNode laterNode{};
    ScenarioNode* both[2] = {&node, &laterNode};
    ScenPricingCtx own[2][T]{}, theirs[2][T]{};
    double rows[2][T][3]{};
    uint8_t flags[2][T][1]{};
    double* laterRows[2][T][2]{};
    int64_t laterSizes[2][T][2]{};
    uint8_t* laterFlags[2][T][2]{};
    for (int32_t s = 0; s < 2; ++s) {
        later[s] = scen[s];
        later[s].next = s == 0 ? &later[1] : nullptr;
        scen[s].contexts = own[s];
        later[s].contexts = theirs[s];
        for (int32_t i = 0; i < T; ++i) {
            own[s][i] = ScenPricingCtx{};
            rows[s][i][0] = 10 * s + i;
            laterRows[s][i][1] = rows[s][i];
            laterSizes[s][i][1] = 3;
            laterFlags[s][i][1] = flags[s][i];
            theirs[s][i].priceRows = laterRows[s][i];
            theirs[s][i].sizes = laterSizes[s][i];
            theirs[s][i].positionStates = laterFlags[s][i];
        }
    }
    laterNode.scenarios = &later[0];
    ns.base.cubeCount = 2;
    pricer.compute.shape.cubeCount = 2;
    pricer.compute.cubes = cubes;
    pricer.compute.cubeScenarios = both;
    pricer.compute.threadCount = T;
    pricer.compute.pool = ns.base.pool;
    ns.firstActive = 0;
    ns.ownRank = 1;
    for (const bool baseCells : {false, true}) {
        SCOPED_TRACE(baseCells ? "the first cube keeps base cells" : "a cube of positions");
        int32_t valuesR[2] = {baseCells ? 1 : 0, 0};
        CaptainCubes k{};
        k.cubes = 2;
        k.valuesR = valuesR;
        c.cubeInfo = &k;
        for (auto& s : own)
            for (ScenPricingCtx& x : s) x = ScenPricingCtx{};
        r.calls.clear();
        const size_t before = records().size();
        EXPECT_EQ(cpnStressScenarios(&c), QOV_OK);
        ASSERT_EQ(records().size(), before + 2) << "one record per scenario of the group's first cube";
        int32_t index = 0;
        auto* q = static_cast<QueryScenario*>(runtime()[QRI_W_SCENLIST]);
        for (size_t i = 0; i < before && q != nullptr; ++i) q = q->next;
        for (; q != nullptr; q = q->next, ++index)
            EXPECT_EQ(std::vector<int32_t>(q->perSet, q->perSet + 2), std::vector<int32_t>(2, index));
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t i = 0; i < T; ++i) {
                SCOPED_TRACE(testing::Message() << "scenario " << s << ", thread " << i);
                const ScenPricingCtx& x = own[s][i];
                if (baseCells) {
                    EXPECT_EQ(x.priceRows, nullptr);
                    continue;
                }
                ASSERT_NE(x.priceRows, nullptr);
                ASSERT_NE(x.sizes, nullptr);
                ASSERT_NE(x.positionStates, nullptr);
                EXPECT_EQ(x.priceRows[0], nullptr) << "zero-filled";
                EXPECT_EQ(x.priceRows[1], rows[s][i]);
                EXPECT_EQ(x.sizes[1], 3);
                EXPECT_EQ(x.positionStates[1], flags[s][i]);
            }
    }
    c.cubeInfo = nullptr;
    pricer.compute.pool = nullptr;
}

/*
** The records' vote on a grid of threads (two Captains and the General):
** when the first active Captain cannot make its records it sends a count
** of 0, the General waits for no record, the other Captain fills its own,
** and every node ends the step with the controlled stop after the vote,
** none waiting for a transfer that never comes. With room, every node
** goes on.
*/
TEST(StressRecordsGrid, ACaptainWithoutRoomForTheRecordsStopsEveryNodeInStep) {
    struct Node {
        NodeState ns{};
        GeneralNode g{};
        CaptainNode c{};
        CaptainCompute pricer{};
        CubeCtx cube{};
        PricingProgram program{};
        StressScenario rt{};
        CpnScenario s{};
        ScenarioNode node{};
        ScenarioNode* lists[1] = {&node};
    };
    for (const bool noRoom : {true, false}) {
        SCOPED_TRACE(noRoom ? "the first active Captain has no room" : "every node has room");
        qovt::Kernel k;
        QOVHandle* previous = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        cqtest::Grid grid;
        cqtest::install(grid, 2);
        std::vector<std::unique_ptr<Node>> nodes;
        for (int32_t r = 0; r <= 2; ++r) {
            auto n = std::make_unique<Node>();
            NodeState& ns = n->ns;
            ns.ownRank = r;
            ns.captains = 2;
            ns.firstActive = 0;
            ns.base.cubeCount = 1;
            ns.client = reinterpret_cast<QovGridChannel*>(0x1);
            QOVPoolParams pp{};
            ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"NodePool", nullptr);
            ASSERT_EQ(GenLoadQovrskUtil(&ns), QOV_OK);
            n->program.runtime =
                reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
            ns.program = &n->program;
            n->s.steps = n->s.declaredSteps = 1;
            n->s.name = "UP";
            n->s.nameLength = 2;
            n->s.runtime = &n->rt;
            n->node.scenarios = &n->s;
            n->pricer.compute.shape.cubeCount = 1;
            n->pricer.compute.cubes = &n->cube;
            n->pricer.compute.cubeScenarios = n->lists;
            n->c.node = &ns;
            n->c.pricer = &n->pricer;
            n->g.node = &ns;
            nodes.push_back(std::move(n));
        }
        if (noRoom) qovh_pool_fail_after(nodes[0]->ns.base.pool, 1);
        const std::vector<QovStatus> st = cqtest::run(
            grid, [&](int32_t r) { return cpnStressScenarios(&nodes[static_cast<size_t>(r)]->c); },
            [&] { return genStressScenarios(&nodes[2]->g); });
        for (const QovStatus s : st) EXPECT_EQ(s, noRoom ? TWVS1_CONTROLLED_STOP : QOV_OK) << std::hex << s;
        for (auto& n : nodes) {
            NodeState& ns = n->ns;
            reinterpret_cast<SefraneExtRec*>(ns.methodExtension)
                ->DestroyInstance(ns.methodExtension, ns.methodInstance);
            k.h->qovExtensionRelease(k.h, ns.methodExtension);
            ns.program = nullptr;
            ns.base.pool->destroy(ns.base.pool);
        }
        gridstuff = nullptr;
        cqtest::grid = nullptr;
        Exported_QOVHandle = previous;
    }
}

}  // namespace
