/*
** Tests of READ_SCENARIO_CF and READ_VALUE_DATA on the real method
** compiler: objects handed to the runtime as the grid node hands them
** (keyed by instrument, or the current position's block), the leg
** variables slot 21 defines after the parse, the copy of one state's
** flows with the padding to the common count, the cash-flow maximum, the
** block and stage rules and the compile-time refusals.
*/
#include <cmath>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/pricing/qovrsk.h"
#include "qovrskinst.h"
#include "rskscencf.h"

namespace rskt {
namespace {

typedef QovStatus (*SetDataFn)(void**, int32_t, ScenCfDataRecord*, int32_t);
typedef QovStatus (*RegisterFn)(void**, CmpExecutor*);
typedef QovStatus (*LookupFn)(void**);

constexpr int32_t kSlots = 2;
constexpr int32_t kHorizons = 2;   /* simulation times per replication */
constexpr int32_t kStates = 5;     /* base case, then 2 replications x 2 times */
constexpr double kMat = -1, kRep = -2, kValue = -3;

/* One key's observations as (state, code, date, amount), given in state order. */
struct Obs {
    int32_t state;
    double code, date, amount;
};

/* A block in the layout the grid builds: per state first and count, per observation code and two doubles. */
struct Block {
    std::vector<int32_t> first, count, codes;
    std::vector<double> values;
    ScenCfPosData data{};
    explicit Block(const std::vector<Obs>& obs) : first(kStates, 0), count(kStates, 0) {
        for (const Obs& o : obs) ++count[static_cast<size_t>(o.state)];
        for (int32_t s = 1; s < kStates; ++s) first[static_cast<size_t>(s)] = first[s - 1] + count[s - 1];
        for (const Obs& o : obs) {
            codes.push_back(static_cast<int32_t>(o.code));
            values.push_back(o.date);
            values.push_back(o.amount);
        }
        data.firstObs = first.data();
        data.stateObs = count.data();
        data.count = static_cast<int32_t>(codes.size());
        data.valueTypes = codes.data();
        data.values = values.data();
    }
};

class CfRead : public Executor {
protected:
    OSTREL_OPTIONS options{};
    QovrskPrivate q{};
    char legNames[2][8] = {"Fixed", "Float"};
    char* legs[2] = {legNames[0], legNames[1]};
    char valueNames[1][8] = {"PD"};
    char* values[1] = {valueNames[0]};

    void SetUp() override {
        Executor::SetUp();
        StoreNode root = fullStore(131);
        qovt::ScenCfDescDesc flows, vals;
        flows.name = "FLOWS";
        flows.names = {"Fixed", "Float"};
        vals.name = "VALS";
        vals.kind = 50;
        vals.names = {"PD"};
        vals.source.extraText = "cptyid";
        setItem(root, L"SCENCF", qovt::writeScenCf({flows, vals}, 131));
        ASSERT_EQ(importImage(root), 0);
        q.options = &options;
        q.shape.horizons = kHorizons;
        runtime()[QRI_W_COMPUTE] = &q;
    }
    void TearDown() override {
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    /* A keyed record of the keys (4 bytes each) and their blocks, numbered by replication and time. */
    ScenCfDataRecord keyed(const char* name, const char* keys, std::vector<Block*> blocks, void** groups) {
        ScenCfDataRecord o{};
        snprintf(o.name, sizeof o.name, "%s", name);
        o.keyed = 1;
        o.keyKind = 1;
        o.objectKind = 1;
        o.keyLength = 4;
        o.keys = const_cast<char*>(keys);
        o.groupCount = static_cast<int32_t>(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) groups[i] = &blocks[i]->data;
        o.groups = groups;
        o.stateBy = SCENCF_STATES_BY_INDEX;
        o.stateCount = kStates;
        o.nameCount = 2;
        o.names = legs;
        return o;
    }
    /*
    ** Two pricing slots with the system variables the routines read, the
    ** objects handed over, the program parsed, slot 21, then compiled and
    ** initialised, and the key lookups made (slot 14). The status of the
    ** first step that fails.
    */
    QovStatus build(const std::string& program, ScenCfDataRecord* objects, int32_t n) {
        EXPECT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
        DvxSymbol* id = api->declareSymbol(x->compiler, "InstID", 6, 'c', 'v');
        api->setCharLength(id, 8);
        for (const char* v : {"SimulationReplication", "SimulationTime"})
            api->declareSymbol(x->compiler, v, static_cast<int64_t>(strlen(v)), 'n', 'v');
        if (n > 0) {
            EXPECT_EQ(rt<SetDataFn>(QRI_SETSCENCFDATA)(runtime(), n, objects, -1), QOV_OK);
        }
        QovStatus st = api->pushText(x->compiler, program.data(), static_cast<int64_t>(program.size()));
        if (st == QOV_OK) st = api->parse(x->compiler);
        if (st == QOV_OK) st = rt<RegisterFn>(QRI_CFREAD_REGISTERVARS)(runtime(), x);
        if (st == QOV_OK) st = api->allocate(x->compiler);
        if (st == QOV_OK) st = api->generate(x->compiler, nullptr, 0, 0);
        if (st == QOV_OK) st = api->runInit(x->compiler, nullptr);
        if (st == QOV_OK) st = rt<LookupFn>(QRI_SETUPSCENCFKEYIDLKUP)(runtime());
        return st;
    }
    void at(int32_t slot, const char* inst, double rep, double time) {
        DvxSymbol* id = api->findSymbol(x->compiler, "InstID", 6, nullptr);
        api->assignText(api->charValue(id, exec(slot)), inst, static_cast<int64_t>(strlen(inst)));
        *api->numAddress(api->findSymbol(x->compiler, "SimulationReplication", 21, nullptr), exec(slot)) = rep;
        *api->numAddress(api->findSymbol(x->compiler, "SimulationTime", 14, nullptr), exec(slot)) = time;
    }
    /* The first n elements of a leg array, "." for missing. */
    std::string cells(const char* name, int32_t slot, int64_t n) {
        int64_t have = 0;
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        const double* v = s != nullptr ? api->matrixValue(s, exec(slot), &have) : nullptr;
        if (v == nullptr) return "<none>";
        std::string out;
        for (int64_t i = 0; i < n && i < have; ++i) {
            char b[32];
            snprintf(b, sizeof b, "%s%g", i == 0 ? "" : " ", v[i]);
            out += std::isnan(v[i]) ? (i == 0 ? "." : " .") : b;
        }
        return out;
    }
};

constexpr char kReader[] = "method PRICE_BOND kind=pricing; call read_scenario_cf(flows); endmethod;";

/*
** By instrument key and state (replication, time): three maturity flows
** and one repricing flow set the common count to 3 with the repricing
** arrays padded; a named leg without flows is padded to the count; a state
** of a named leg only; the value; a key without data leaves everything.
*/
TEST_F(CfRead, CopiesOneStatesFlowsByLegAndPadsToTheCommonCount) {
    Block b1({{0, kMat, 100, 1}, {0, kMat, 200, 2}, {0, kRep, 150, 5}, {0, kMat, 300, 3}, {0, kValue, 0, 99},
              {3, kMat, 400, 4}, {3, kMat, 500, 6}, {4, 1, 600, 7}});
    Block b2({{0, 0, 700, 8}});
    void* groups[2];
    ScenCfDataRecord o = keyed("FLOWS", "B1  B2  ", {&b1, &b2}, groups);
    ASSERT_EQ(build(kReader, &o, 1), QOV_OK);
    MethodSpec m = spec("PRICE_BOND", 3);

    struct Case {
        const char* inst;
        double rep, time;
        double num, fixedNum, floatNum, value;
        const char *matDate, *matAmt, *repDate, *fixedDate, *floatDate;
    } cases[] = {
        /* base case: state 0 */
        {"B1", NAN, NAN, 3, 0, 0, 99, "100 200 300", "1 2 3", "150 . .", ". . .", ". . ."},
        /* replication 2, time 1: state (2-1) x 2 + 1 = 3 */
        {"B1", 2, 1, 2, 0, 0, 99, "400 500", "4 6", ". .", ". .", ". ."},
        /* replication 2, time 2: state 4, one flow of the named leg Float */
        {"B1", 2, 2, 0, 0, 1, 99, "", "", "", "", "600"},
        /* B2 in the base case: leg Fixed */
        {"B2  ", NAN, NAN, 0, 1, 0, 99, "", "", "", "700", ""},
    };
    for (int32_t slot = 0; slot < kSlots; ++slot)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.inst) + " " + std::to_string(c.rep) + " slot " + std::to_string(slot));
            at(slot, c.inst, c.rep, c.time);
            for (const char* n : {"_cashflow_.Fixed.NUM", "_cashflow_.Float.NUM"}) {
                DvxSymbol* s = api->findSymbol(x->compiler, n, static_cast<int64_t>(strlen(n)), nullptr);
                ASSERT_NE(s, nullptr) << n;
                *api->numAddress(s, exec(slot)) = 0;   /* each state starts its legs at 0 */
            }
            ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
            EXPECT_EQ(num("_cashflow_.NUM", slot), c.num);
            EXPECT_EQ(num("_cashflow_.Fixed.NUM", slot), c.fixedNum);
            EXPECT_EQ(num("_cashflow_.Float.NUM", slot), c.floatNum);
            EXPECT_EQ(num("_VALUE_", slot), c.value);
            const int64_t n = static_cast<int64_t>(c.num);
            EXPECT_EQ(cells("_cashflow_.MATDATE", slot, n), c.matDate);
            EXPECT_EQ(cells("_cashflow_.MATAMT", slot, n), c.matAmt);
            EXPECT_EQ(cells("_cashflow_.REPDATE", slot, n), c.repDate);
            EXPECT_EQ(cells("_cashflow_.Fixed.MATDATE", slot, std::max<int64_t>(n, static_cast<int64_t>(c.fixedNum))),
                      c.fixedDate);
            EXPECT_EQ(cells("_cashflow_.Float.MATDATE", slot, std::max<int64_t>(n, static_cast<int64_t>(c.floatNum))),
                      c.floatDate);
        }
    /* a key the object has no block for reads nothing: the variables stay */
    at(0, "B9", NAN, NAN);
    *api->numAddress(api->findSymbol(x->compiler, "_cashflow_.NUM", 14, nullptr), exec(0)) = 42;
    ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, 0), QOV_OK);
    EXPECT_EQ(num("_cashflow_.NUM", 0), 42);
}

/* The block that travels with the position, read while it holds the current one's; CFMAX cuts a state once per slot. */
TEST_F(CfRead, ThePositionsOwnBlockAndTheCashFlowMaximum) {
    Block b({{0, kMat, 1, 10}, {0, kMat, 2, 20}, {0, kMat, 3, 30}, {0, kRep, 4, 40}});
    ScenCfDataRecord o{};
    snprintf(o.name, sizeof o.name, "FLOWS");
    o.objectKind = 1;
    o.stateBy = SCENCF_STATES_BY_INDEX;
    o.stateCount = kStates;
    o.single = &b.data;
    o.nameCount = 2;
    o.names = legs;
    int32_t has = 0;
    o.hasData = &has;
    ASSERT_NE(priv()->currentProject, nullptr);
    priv()->currentProject->cfMax = 2;
    ASSERT_EQ(build(kReader, &o, 1), QOV_OK);
    MethodSpec m = spec("PRICE_BOND", 3);
    at(0, "B1", NAN, NAN);
    ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, 0), QOV_OK);
    EXPECT_TRUE(std::isnan(num("_cashflow_.NUM", 0))) << "no block with this position";
    has = 1;
    for (int32_t round = 0; round < 2; ++round) {
        ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, 0), QOV_OK);
        EXPECT_EQ(num("_cashflow_.NUM", 0), 2) << "the third maturity flow ends the state's copy";
        EXPECT_EQ(cells("_cashflow_.MATAMT", 0, 2), "10 20");
        EXPECT_EQ(cells("_cashflow_.REPAMT", 0, 2), ". .") << "the repricing flow after it is not read";
    }
    EXPECT_EQ(count(slotLines(0), L"The maturity leg of instrument 'B1' in the SCENARIOCF object 'FLOWS' has more than 2"),
              1u);
}

/*
** In an INIT block the call writes 700 once (slot 0) and reads nothing; an
** instrument INIT block reads state 0; a value-data object keyed by
** counterparty read from a pricing method writes 423 once and is disabled.
*/
TEST_F(CfRead, BlocksAndStagesThatDoNotRead) {
    Block flows({{0, kMat, 1, 10}, {3, kMat, 2, 20}});
    Block pd({{0, 0, 0, 0.25}});
    void* g1[1];
    void* g2[1];
    ScenCfDataRecord objs[2] = {keyed("FLOWS", "B1  ", {&flows}, g1), keyed("VALS", "B1  ", {&pd}, g2)};
    objs[1].objectKind = 2;
    objs[1].nameCount = 1;
    objs[1].names = values;
    ASSERT_EQ(build("method PRICE_BOND kind=pricing;"
                    " beginblock init; call read_scenario_cf(flows); endblock;"
                    " beginblock inst_init; call read_scenario_cf(flows); endblock;"
                    " beginblock main; call read_value_data(vals); endblock; endmethod;",
                    objs, 2),
              QOV_OK);
    MethodSpec m = spec("PRICE_BOND", 3);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        at(slot, "B1", 2, 1);
        ASSERT_EQ(run(&m, DVX_BLOCK_INIT, slot), QOV_OK);
        EXPECT_TRUE(std::isnan(num("_cashflow_.NUM", slot)) || num("_cashflow_.NUM", slot) == 0);
        ASSERT_EQ(run(&m, DVX_BLOCK_INST_INIT, slot), QOV_OK);
        EXPECT_EQ(cells("_cashflow_.MATAMT", slot, 1), "10") << "state 0, whatever the replication";
        for (int32_t round = 0; round < 2; ++round) ASSERT_EQ(run(&m, DVX_BLOCK_MAIN, slot), QOV_OK);
        EXPECT_TRUE(std::isnan(num("PD", slot))) << "a pricing method does not read counterparty values";
        const std::vector<std::wstring> lines = slotLines(slot);
        EXPECT_EQ(count(lines, L"The function READ_SCENARIO_CF is not valid in the INIT block."), slot == 0 ? 1u : 0u);
        EXPECT_EQ(count(lines, L"The READ_VALUE_DATA routine must be called from a SCORING method"), slot == 0 ? 1u : 0u);
    }
}

TEST_F(CfRead, CompileTimeChecksRefuseBadCallSites) {
    struct Case {
        const char* call;
        bool objects;
        const wchar_t* message;
    } cases[] = {
        {"call read_scenario_cf(flows);", false, L"The READ_SCENARIO_CF routine cannot be used: the run has no"},
        {"call read_scenario_cf(flows, vals);", true, L"The READ_SCENARIO_CF routine requires exactly one argument."},
        {"call read_scenario_cf('FLOWS');", true, L"The argument of the READ_SCENARIO_CF routine must be the name"},
        {"call read_scenario_cf(nosuch);", true, L"There is no SCENARIOCF or VALUEDATA object named 'nosuch'"},
        {"call read_scenario_cf(stray);", true, L"The object named in the READ_SCENARIO_CF routine has no description"},
        {"call read_value_data(flows);", true, L"The object 'flows' named in the READ_VALUE_DATA routine is not a VALDATA"},
        {"call read_scenario_cf(vals);", true, L"The object 'vals' named in the READ_SCENARIO_CF routine is not a SCENARIOCF"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ScenCfDataRecord objs[3] = {};
        snprintf(objs[0].name, sizeof objs[0].name, "FLOWS");
        snprintf(objs[1].name, sizeof objs[1].name, "VALS");
        snprintf(objs[2].name, sizeof objs[2].name, "STRAY");
        EXPECT_NE(build(std::string("method PRICE_BOND kind=pricing; ") + c.call + " endmethod;", objs,
                        c.objects ? 3 : 0),
                  QOV_OK)
            << c.call;
        EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), c.message), 1u) << c.call;
    }
}

}  // namespace
}  // namespace rskt
