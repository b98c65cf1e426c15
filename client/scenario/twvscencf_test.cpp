/*
** Scenario cash-flow objects of a run: tables of WORK read by random
** access (PRICE) or key by key, and what goes to the General: the
** descriptions, the batched key stream and one position's record.
*/
#include <cmath>
#include <cstring>
#include <tuple>

#include "client/front/twvparse.h"
#include "client/scenario/scentest.h"
#include "client/scenario/twvscencf.h"
#include "client/scenario/twvscenint.h"
#include "tavrelparse.h"

namespace {

class ScenCfTest : public ScenTest {
protected:
    std::vector<twvrec::ScenCfDesc> specs = std::vector<twvrec::ScenCfDesc>(0);
    std::deque<std::vector<char*>> nameLists;
    std::deque<std::string> texts;

    static ScenCfTest*& current() {
        static ScenCfTest* t = nullptr;
        return t;
    }
    static int32_t getScenCf(void**, twvrec::ScenCfDesc** out) {
        std::vector<twvrec::ScenCfDesc>& s = current()->specs;
        *out = s.empty() ? nullptr : &s.front();
        return static_cast<int32_t>(s.size());
    }
    void SetUp() override {
        ScenTest::SetUp();
        current() = this;
        specs.reserve(8);   /* the loader hands out the specifications as one array */
        env.words[SCEN_SLOT_SCENCF] = reinterpret_cast<void*>(&getScenCf);
    }
    void TearDown() override {
        TwvDestroyScenCf(state.get());
        current() = nullptr;
        ScenTest::TearDown();
    }
    char* keep(const std::string& s) { return texts.emplace_back(s).data(); }
    /* An object of kind (48 cash flows, 50 value data) over csv, keyed by idVar, with these value types. */
    void object(const std::string& name, int32_t kind, const std::string& csv, const std::vector<std::string>& types,
                const std::string& idVar = "InstID", int32_t caseRule = 73) {
        QovpTableRef* ref = table(csv);
        twvrec::ScenCfDesc& d = specs.emplace_back();
        std::memset(&d, 0, sizeof d);
        std::strncpy(d.name, name.c_str(), 32);
        d.kind = kind;
        d.caseRule = caseRule;
        std::vector<char*>& names = nameLists.emplace_back();
        for (const std::string& t : types) names.push_back(keep(t));
        d.nameCount = static_cast<int32_t>(names.size());
        d.names = names.empty() ? nullptr : names.data();
        d.source.libraryName = keep("WORK");
        d.source.memberName = keep(std::string(ref->member, strnlen(ref->member, 32)));
        d.source.extraText = keep(idVar);
    }
    std::string written() { return ch.bytes(); }
};

std::string padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }
std::string name33(const std::string& s) { return s + std::string(33 - s.size(), '\0'); }

/*
** PRICE: a position-keyed table read by random access. Its key A comes
** back after B (note 2059, the second run not counted); a replication 3 at
** time 2 of 4 horizons and 10 replications is state 10 of 41; "Maturity"
** is -1 without being listed; an unknown value type is reported once and
** skipped; a value type listed twice keeps its first id.
*/
TEST_F(ScenCfTest, RandomAccessIndexesKeysAndSendsOnePositionByState) {
    state->taskKind = TWV_TASK_PRICE;
    state->queryResults.horizons.count = 4;
    state->runInfo.numReplications = 10;
    object("CFS", 48,
           "InstID:8,ValType:12,ValDate,ValAmount,SimulationReplication,SimulationTime\n"
           "A,Coupon,100,1.5,,\n"
           "B,Coupon,101,2.5,3,2\n"
           "B,Maturity,105,9,,\n"
           "B,Bogus,1,1,,\n"
           "A,Coupon,102,3.5,,\n",
           {"Coupon", "coupon"});
    qovt::clearHostRecords();
    TwvSetupScenCfObjInfo(state.get());
    ScenCfState* s = TwvScenCfState(state.get());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->posCount, 1);
    const ScenCfObjReader& r = s->readers[0];
    EXPECT_EQ(r.random, 1);
    EXPECT_EQ(r.keyCount, 2);
    EXPECT_EQ(r.maxKeyRows, 3);
    EXPECT_EQ(r.totalStates, 41);
    EXPECT_EQ(r.valTypeCount, 1);
    EXPECT_EQ(countOf(2059), 1);
    EXPECT_EQ(countOf(2516), 1);

    /* the descriptions, accepted by the General */
    Bytes d;
    d.i32(1).i32(33).text(name33("CFS")).i32(1).i32(1).i32(2).i32(8).i32(1).i32(0).i32(1);
    d.i32(41).i32(1).i32(6).text("COUPON").i32(0);
    d.i32(3);
    state->gridChannel = nullptr;
    start("read bytes " + std::to_string(d.s.size()) + " " + hexOf(d.s) + "\n" + kGeneralAck);
    EXPECT_EQ(TwvSendScenCfObjInfo(state.get()), 0);
    expectPlayed(finish());
    state->gridChannel = &ch.rec;

    /* position B: the base-case maturity row at state 0, the replication row at state 10 */
    qovt::clearHostRecords();
    EXPECT_EQ(TwvSendScenCfDataForOnePos(state.get(), "B", 1), 2);
    Bytes b;
    b.i32(0).i32(8).text(padded("B", 8));
    for (int32_t st = 0; st < 41; ++st) b.i32(st == 0 ? 0 : st <= 10 ? 1 : 2);
    for (int32_t st = 0; st < 41; ++st) b.i32(st == 0 || st == 10 ? 1 : 0);
    b.i32(2).i32(-1).i32(0).f64(105).f64(9).f64(101).f64(2.5).i32(-1);
    EXPECT_EQ(written(), b.s);
    EXPECT_EQ(countOf(2228), 1) << "reported in the first pass only";
    EXPECT_EQ(countOf(2069), 1);

    /* keys compare without regard to case; a position without rows gets only the end mark */
    ch.writes.clear();
    EXPECT_EQ(TwvSendScenCfDataForOnePos(state.get(), "a", 1), 1);
    Bytes a;
    a.i32(0).i32(8).text(padded("a", 8));
    for (int32_t st = 0; st < 41; ++st) a.i32(st == 0 ? 0 : 1);
    for (int32_t st = 0; st < 41; ++st) a.i32(st == 0 ? 1 : 0);
    a.i32(1).i32(0).f64(100).f64(1.5).i32(-1);
    EXPECT_EQ(written(), a.s) << "the second run of A is not counted";
    ch.writes.clear();
    EXPECT_EQ(TwvSendScenCfDataForOnePos(state.get(), "C", 1), 0);
    EXPECT_EQ(written(), Bytes().i32(-1).s);
}

/*
** DISTRIBUTE: every object is read key by key. Interleaved keys give three
** key records; the blocks carry scenario index + 1, the horizon itself,
** the value-type id and the amount; a batch of 8 doubles is acknowledged
** twice; the descriptions follow the end mark: four states, the pairs'
** horizons and the scenarios with their horizon counts.
*/
TEST_F(ScenCfTest, SequentialStreamSendsKeysInTableOrderWithBatchAcknowledgements) {
    state->taskKind = TWV_TASK_DISTRIBUTE;
    state->runOptions.cfObsInBatch = 8;
    object("VD", 50,
           "InstID:4,scenario_name:8,horizon,ValType:8,ValAmount\n"
           "A,S1,1,PV,10\n"
           "A,S1,2,pv,11\n"
           "B,,,PV,5\n"
           "A,S2,1,PV,7\n",
           {"PV"});
    TwvSetupScenCfObjInfo(state.get());
    ScenCfState* s = TwvScenCfState(state.get());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->readers[0].random, 0);
    EXPECT_EQ(s->readers[0].dblsPerRow, 4);

    const double missing = twvscen::standardMissing();
    Bytes desc;
    desc.i32(1).i32(33).text(name33("VD")).i32(2).i32(1).i32(-1).i32(4).i32(0).i32(1).i32(0).i32(4).i32(0);
    Bytes head;
    head.i32(1).i32(8);
    Bytes keyA, keyB, keyA2, end, tail;
    keyA.i32(4).text("A   ").i32(8).f64(1).f64(1).f64(0).f64(10).f64(1).f64(2).f64(0).f64(11);
    keyB.i32(4).text("B   ").i32(4).f64(0).f64(missing).f64(0).f64(5);
    keyA2.i32(4).text("A   ").i32(4).f64(2).f64(1).f64(0).f64(7);
    end.i32(-1);
    tail.i32(4).i32(1).i32(2).text("PV").i32(1).i32(3).i32(1).i32(2).i32(1);
    tail.i32(2).i32(8).text(padded("S1", 8)).i32(2).text(padded("S2", 8)).i32(1);
    auto item = [](const Bytes& b) { return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\n"; };
    state->gridChannel = nullptr;
    start(item(desc) + kGeneralAck + item(head) + kGeneralAck + item(keyA) + "write i32 8806\n" + item(keyB) +
          item(keyA2) + "write i32 8806\n" + item(end) + kGeneralAck + item(tail) + kGeneralAck);
    EXPECT_EQ(TwvSendScenCfObjInfo(state.get()), 0);
    EXPECT_EQ(TwvSendScenCfData(state.get()), 0);
    expectPlayed(finish());
}

/*
** PRICE: a counterparty-keyed object goes key by key as its description
** says: no scenario column in the rows and no scenarios in the tail, one
** state without replications (and no horizons in a PRICE run).
*/
TEST_F(ScenCfTest, APriceRunsCounterpartyObjectSendsTheColumnsItsDescriptionAnnounces) {
    state->taskKind = TWV_TASK_PRICE;
    object("VD", 50, "CptyID:4,scenario_name:8,horizon,ValType:8,ValAmount\nA,S1,1,PV,10\nA,S1,2,PV,11\n", {"PV"}, "CptyID");
    TwvSetupScenCfObjInfo(state.get());
    ScenCfState* s = TwvScenCfState(state.get());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cptyCount, 1);
    EXPECT_EQ(s->readers[0].dblsPerRow, 2);
    Bytes desc;
    desc.i32(1).i32(33).text(name33("VD")).i32(2).i32(2).i32(-1).i32(4).i32(0).i32(0).i32(0).i32(2).i32(0);
    Bytes head, keyA, end, tail;
    head.i32(1).i32(0);
    keyA.i32(4).text("A   ").i32(4).f64(0).f64(10).f64(0).f64(11);
    end.i32(-1);
    tail.i32(1).i32(1).i32(2).text("PV").i32(0);
    auto item = [](const Bytes& b) { return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\n"; };
    state->gridChannel = nullptr;
    start(item(desc) + kGeneralAck + item(head) + kGeneralAck + item(keyA) + item(end) + kGeneralAck + item(tail) +
          kGeneralAck);
    EXPECT_EQ(TwvSendScenCfObjInfo(state.get()), 0);
    EXPECT_EQ(TwvSendScenCfData(state.get()), 0);
    expectPlayed(finish());
}

/*
** Rows of a value type the object does not list are reported five times
** in detail, the sixth gets note 2071 and later ones nothing; a key all of
** whose rows are skipped writes no key record, so the object sends only
** its end mark; with batch size 0 no acknowledgement is read.
*/
TEST_F(ScenCfTest, SkippedRowsAreReportedFiveTimesAndSendNoKey) {
    state->taskKind = TWV_TASK_DISTRIBUTE;
    std::string csv = "InstID:4,ValType:8,ValAmount\n";
    for (int32_t i = 0; i < 8; ++i) csv += "A,XX,1\n";
    object("VD", 50, csv, {"PV"});
    TwvSetupScenCfObjInfo(state.get());
    ASSERT_EQ(TwvScenCfState(state.get())->count, 1);
    Bytes head, end, tail;
    head.i32(1).i32(0);
    end.i32(-1);
    tail.i32(1).i32(1).i32(2).text("PV").i32(0);
    auto item = [](const Bytes& b) { return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\n"; };
    state->gridChannel = nullptr;
    start(item(head) + kGeneralAck + item(end) + kGeneralAck + item(tail) + kGeneralAck);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvSendScenCfData(state.get()), 0);
    expectPlayed(finish());
    EXPECT_EQ(countOf(2069), 5);
    EXPECT_EQ(countOf(2230), 5);
    EXPECT_EQ(countOf(2071), 1);
}

/* Without objects both blocks carry the count 0 (and the batch size), no status is read, no record is written. */
TEST_F(ScenCfTest, NoObjectsSendCountsOnly) {
    state->taskKind = TWV_TASK_PRICE;
    state->runOptions.cfObsInBatch = 5;
    TwvSetupScenCfObjInfo(state.get());
    EXPECT_EQ(TwvScenCfState(state.get()), nullptr);
    EXPECT_FALSE(TwvScenCfObjectsToSend(state.get()));
    EXPECT_EQ(TwvSendScenCfObjInfo(state.get()), 0);
    EXPECT_EQ(TwvSendScenCfData(state.get()), 0);
    EXPECT_EQ(TwvSendScenCfDataForOnePos(state.get(), "A", 1), 0);
    EXPECT_EQ(written(), Bytes().i32(0).i32(0).i32(5).s);
}

/* A STRESS run reads no object unless LOADDATA was given; a run that would send objects is known before the grid is used. */
TEST_F(ScenCfTest, StressRunsReadObjectsOnlyWithLoadData) {
    state->taskKind = TWV_TASK_STRESS;
    object("VD", 50, "InstID:4,ValType:8,ValAmount\nA,PV,1\n", {"PV"});
    EXPECT_FALSE(TwvScenCfObjectsToSend(state.get()));
    TwvSetupScenCfObjInfo(state.get());
    EXPECT_EQ(TwvScenCfState(state.get()), nullptr);
    TwvScenCfStateMake(state.get())->loadData = 1;
    EXPECT_TRUE(TwvScenCfObjectsToSend(state.get()));
    TwvSetupScenCfObjInfo(state.get());
    EXPECT_EQ(TwvScenCfState(state.get())->count, 1);
}

/*
** LOADDATA with a list: only the listed objects are read, a name with
** "DATA=" reads its own table instead of the object's, case does not
** matter; a name the environment does not know ends the run with 1012,
** a library name longer than 8 characters with 3000.
*/
TEST_F(ScenCfTest, LoadDataListChoosesObjectsAndTheirTables) {
    state->taskKind = TWV_TASK_STRESS;
    object("VD", 50, "InstID:4,ValType:8,ValAmount\nA,PV,1\n", {"PV"});
    object("CF2", 48, "InstID:4,ValType:8,ValDate,ValAmount\nA,PV,1,2\n", {"PV"});
    object("OTHER", 50, "InstID:4,ValType:8,ValAmount\nA,PV,1\n", {"PV"});
    QovpTableRef* replacement = table("InstID:4,ValType:8,ValAmount\nA,PV,1\nB,PV,2\nC,PV,3\n");
    const std::string member(replacement->member, strnlen(replacement->member, 32));
    auto parse = [&](const std::string& list, TavrelParse& p) {
        EXPECT_EQ(p.run("TASK=STRESS; SCENARIOANALYSISDATA LOADDATA " + list + ";"), 0);
        EXPECT_EQ(p.errors, 0);
        return p.node(1);
    };
    {
        TavrelParse p;
        HandleLoadDataParms(state.get(), parse("(vd (DATA=work." + member + ") cf2)", p));
    }
    ScenCfState* s = TwvScenCfState(state.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->loadData, 1);
    ASSERT_EQ(s->nameCount, 2);
    EXPECT_EQ(s->tableCount, 1);
    TwvSetupScenCfObjInfo(state.get());
    ASSERT_EQ(s->count, 2);
    EXPECT_STREQ(s->readers[0].spec->name, "VD");
    EXPECT_STREQ(s->readers[0].member, member.c_str());
    EXPECT_EQ(s->readers[0].rowCount, 3);
    EXPECT_STREQ(s->readers[1].spec->name, "CF2");
    TwvDestroyScenCf(state.get());

    for (const auto& [list, code, note] : {std::tuple<std::string, int32_t, int32_t>{"(nosuch)", TWV_RC_IO, 2526},
                                           {"(vd (DATA=toolonglib.t))", TWV_RC_INVALID, 2524}}) {
        SCOPED_TRACE(list);
        qovt::clearHostRecords();
        TavrelParse p;
        QovpStmtNode* node = parse(list, p);
        const int32_t rc = qovt::runAsStep([&] {
            HandleLoadDataParms(state.get(), node);
            TwvSetupScenCfObjInfo(state.get());
        });
        EXPECT_EQ(rc, code);
        EXPECT_EQ(countOf(note), 1);
        TwvDestroyScenCf(state.get());
    }
}

/*
** A failure in the middle of an object's keys (a horizon number of -1)
** tells the General with -2 before the run ends with 1012.
*/
TEST_F(ScenCfTest, NegativeHorizonMidStreamSendsMinusTwoAndEndsTheRun) {
    state->taskKind = TWV_TASK_DISTRIBUTE;
    object("VD", 50, "InstID:4,horizon,ValType:8,ValAmount\nA,1,PV,1\nB,-1,PV,2\n", {"PV"});
    TwvSetupScenCfObjInfo(state.get());
    ScenCfObjReader* r = &TwvScenCfState(state.get())->readers[0];
    xbyrwnd(r->table, 0);
    qovt::clearHostRecords();
    EXPECT_EQ(advanceToNextKeyId(state.get(), r), 0);
    ch.writes.clear();
    const int32_t rc = qovt::runAsStep([&] { advanceToNextKeyId(state.get(), r); });
    EXPECT_EQ(rc, TWV_RC_IO);
    EXPECT_EQ(written(), Bytes().i32(-2).s);
    EXPECT_EQ(countOf(2528), 1);
}

}  // namespace
