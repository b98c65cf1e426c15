/*
** Step 5 of DISTRIBUTE and LOAD_VALUES runs on a Captain against a
** scripted General, on the real loader, runtime and method compiler: the
** descriptions taken in the General's order; DISTRIBUTE's input program
** built between the two sync points only when the project has input
** methods, an inactive Captain in step with an active one, the failures
** reported at the first sync point and the input methods' run on the
** pricing threads; LOAD_VALUES' output-variable map and its postload
** program.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "grid/distribution/qovrcpty.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "methods/qovrskutil.h"
#include "qov/hostapi.h"

using pricingsetup::var;

namespace {

using namespace gridtest;

/* The scripted General: receives and broadcasts take their bytes from one stream; every transfer is recorded. */
struct General {
    GridFunctionSlots t{};
    std::vector<uint8_t> stream;
    size_t at = 0;
    std::vector<std::string> ops;

    void put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        stream.insert(stream.end(), b, b + n);
    }
    void i32(int32_t v) { put(&v, 4); }
    void byte(char v) { put(&v, 1); }
    /* One description record as the name-info broadcast moves it. */
    void record(const NameInfo& v) {
        put(v.name, 32);
        put(&v.kind, 1);
        for (int32_t a : v.attr) i32(a);
        i32(0);
    }
    void list(const std::vector<NameInfo>& v) {
        i32(static_cast<int32_t>(v.size()));
        for (const NameInfo& r : v) record(r);
    }
    /* A journal relay (go, acknowledgement) and a sync point's verdict. */
    void syncPoint(int32_t verdict) {
        byte(1);
        byte(1);
        i32(verdict);
    }
};
General* gen = nullptr;

size_t elementSize(QovGridHandle type) { return type == kInt32 ? 4 : type == kInt64 || type == kDouble ? 8 : 1; }

QovStatus take(const char* op, void* buf, int32_t n, QovGridHandle type) {
    gen->ops.push_back(std::string(op) + " " + std::to_string(elementSize(type)) + "x" + std::to_string(n));
    const size_t bytes = static_cast<size_t>(n) * elementSize(type);
    if (gen->at + bytes > gen->stream.size()) return QOVG_S_MISMATCH;
    memcpy(buf, gen->stream.data() + gen->at, bytes);
    gen->at += bytes;
    return QOV_OK;
}
QovStatus fBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) { return take("bcast", buf, n, type); }
QovStatus fRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    return take("recv", buf, n, type);
}
QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) gen->ops.push_back("send " + std::to_string(*static_cast<const int32_t*>(buf)));
    return QOV_OK;
}
QovStatus fAllreduce(const void*, void*, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) {
    gen->ops.push_back("allreduce");
    return QOV_OK;
}

/* The input methods of the store: SCALE doubles the notional, SHARED adds 1 to the fixed amount. */
const std::vector<std::string> kScale = {"method SCALE kind=input;", "  NOTIONAL = NOTIONAL * 2;", "endmethod;"};
const std::vector<std::string> kShared = {"method SHARED kind=input;", "  FIXED = FIXED + 1;", "endmethod;"};

/* A Captain of a DISTRIBUTE run (rank 0, the General rank 1) with the store imported and the scripted General. */
struct Distribute {
    General g;
    pricingsetup::Captain cap;
    std::vector<uint8_t> image;
    std::vector<NameInfo> positions = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16)};
    std::vector<NameInfo> market = {var("RATE", 1, 8, 0), var("SPOT", 1, 8, 8)};

    /* inputs: the project's position and counterparty input lists (none: the pricing store). */
    Distribute(int32_t threads, const std::vector<std::string>& posInputs, const std::vector<std::string>& cptyInputs,
               const std::vector<std::string>& scaleText = kScale)
        : cap(threads) {
        gen = &g;
        fillSlots(g.t, 1, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        gridstuff = &g.t;
        cap.ns.options.runType = OSTREL_TASK_DISTRIBUTE;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        cap.ns.program = nullptr;
        const bool inputs = !posInputs.empty() || !cptyInputs.empty();
        const qovt::StoreNode store =
            inputs ? ostrelt::environmentStore(cap.k.h, {}, {}, {}, {}, {}, {{"SCALE", scaleText}, {"SHARED", kShared}},
                                               posInputs, cptyInputs)
                   : ostrelt::pricingStore(cap.k.h);
        image = qovt::storeImage(cap.k.h, store);
        EXPECT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        EXPECT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                                static_cast<int32_t>(image.size()), 0),
                  QOV_OK);
    }
    ~Distribute() {
        gridstuff = nullptr;
        gen = nullptr;
    }
    /* The General's half of the descriptions: positions, no group-by, no second list. */
    void descriptions() {
        g.list(positions);
        g.i32(-1);
        g.i32(0);
        g.i32(0);
    }
    /* The transfers that are collectives or receives (the journal lines a node sends may differ). */
    std::vector<std::string> collectives() const {
        std::vector<std::string> out;
        for (const std::string& op : g.ops)
            if (op.rfind("send", 0) != 0) out.push_back(op);
        return out;
    }
    int32_t sent(int32_t word) const {
        return static_cast<int32_t>(std::count(g.ops.begin(), g.ops.end(), "send " + std::to_string(word)));
    }
};

/* Row of the layout above: type (5 bytes, blank-padded), notional, fixed. */
struct Row {
    char type[8];
    double notional;
    double fixed;
};
static_assert(sizeof(Row) == 24);

/* Run input method m's MAIN block on slot s over row r, as the pricing threads bind a row. */
QovStatus runInput(Distribute& d, MethodSpec* m, int32_t s, Row& r) {
    PricingProgram& p = *d.cap.ns.program;
    const DvxApi* api = p.api;
    DvxExec* e = api->slotHandle(p.executor->compiler, s);
    DvxText type{5, 5, r.type, {}};
    api->setPdvRow(e, p.pdv[PDVS_POSITION], &r);
    api->setPdvRow(e, p.pdv[PDVS_POSITION_STRINGS], &type);
    QovrskPrivate q{};
    q.executor = p.executor;
    ThreadCtx t{};
    t.owner = &q;
    t.exec = e;
    return ostrelRunMethodOnSlot(&t, m, DVX_BLOCK_MAIN);
}

TEST(DescriptionReceivers, PositionListsAndTheGroupByVariableAreTakenInTheGeneralsOrder) {
    Distribute d(1, {}, {});
    NodeState& ns = d.cap.ns;
    d.g.list(d.positions);
    d.g.i32(1);                      /* group by NOTIONAL, setting 7 */
    d.g.i32(7);
    d.g.list({var("Q1", 1, 8, 0), var("Q2", 1, 8, 8)});
    d.g.i32(0);                      /* a quadratic list of none */
    d.g.i32(3);                      /* a group-by index beyond the positions */
    d.g.i32(0);
    d.g.i32(-1);                     /* no group-by variable */
    d.g.i32(0);
    d.g.i32(0);                      /* a position list of none */
    PricingProgram p{};
    ASSERT_EQ(CpnReceivePosDesc(&ns, &p, 0), QOV_OK);
    ASSERT_EQ(p.posCount, 3);
    EXPECT_EQ(ns.posVars, p.posVars);
    EXPECT_EQ(ns.posVarCount, 3);
    EXPECT_EQ(std::string(p.posVars[2].name, 5), "FIXED");
    EXPECT_EQ(CpnReceiveGroupBy(&ns, &p), QOV_OK);
    EXPECT_EQ(p.groupIndex, 1);
    EXPECT_EQ(p.groupSetting, 7);
    EXPECT_EQ(ns.groupOffset, 8);
    EXPECT_EQ(ns.groupLength, 8);
    EXPECT_EQ(ns.groupNumeric, 1);
    EXPECT_EQ(ns.groupVar, &p.posVars[1]);
    EXPECT_EQ(ns.groupCpty, 0);
    ASSERT_EQ(CpnReceivePosDesc(&ns, &p, 1), QOV_OK);
    ASSERT_EQ(p.quadCount, 2);
    const NameInfo* quadratic = p.quadVars;
    EXPECT_EQ(CpnReceivePosDesc(&ns, &p, 1), QOV_OK);
    EXPECT_EQ(p.quadVars, quadratic) << "a quadratic list of none keeps the one before";
    EXPECT_EQ(p.quadCount, 2);
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(CpnReceiveGroupBy(&ns, &p), QOV_OK);
        EXPECT_EQ(p.groupIndex, -1);
        EXPECT_EQ(ns.groupOffset, -1);
        EXPECT_EQ(ns.groupLength, 0);
        EXPECT_EQ(ns.groupNumeric, 0);
        EXPECT_EQ(ns.groupVar, nullptr);
    }
    EXPECT_EQ(CpnReceivePosDesc(&ns, &p, 0), QOV_S_NOMEM);
    EXPECT_EQ(p.posCount, 0);
    EXPECT_EQ(d.g.at, d.g.stream.size()) << "every broadcast is taken";
}

TEST(DescriptionReceivers, AGroupByCounterpartyIdIsMarkedOnlyWhenTheRunGoesByPosition) {
    struct Case {
        const char* name;
        int32_t runType;
        uint32_t modeFlags;
        int32_t cpty;
    } cases[] = {
        {"CPTYID", OSTREL_TASK_DISTRIBUTE, 0, 1},
        {"counterpartyid", OSTREL_TASK_STRESS, 0, 1},
        {"CPTYID", OSTREL_TASK_PRICE, OSTREL_MODE_BY_POSITIONS, 1},
        {"CPTYID", OSTREL_TASK_PRICE, 0, 0},
        {"CPTY_ID", OSTREL_TASK_DISTRIBUTE, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(std::string(x.name) + " " + std::to_string(x.runType));
        Distribute d(1, {}, {});
        d.cap.ns.options.runType = x.runType;
        d.cap.ns.options.modeFlags = x.modeFlags;
        d.g.list({var("INSTTYPE", 0, 5, 0), var(x.name, 0, 20, 8)});
        d.g.i32(1);
        d.g.i32(0);
        PricingProgram p{};
        ASSERT_EQ(CpnReceivePosDesc(&d.cap.ns, &p, 0), QOV_OK);
        EXPECT_EQ(CpnReceiveGroupBy(&d.cap.ns, &p), QOV_OK);
        EXPECT_EQ(d.cap.ns.groupOffset, 8);
        EXPECT_EQ(d.cap.ns.groupCpty, x.cpty);
    }
}

/*
** The counterparty descriptions: the row's variables (none: no row and no
** layout is made) and the score variables, whose record is as wide as
** their lengths together; a score variable outside that record is refused
** after every broadcast is taken.
*/
TEST(DescriptionReceivers, CounterpartyVariablesAndScoreVariablesGiveTheRowLayoutAndTheScoreWidth) {
    struct Case {
        const char* what;
        std::vector<NameInfo> vars, scores;
        QovStatus status;
        int32_t charCount, rowSize, scoreWidth;
    } cases[] = {
        {"no counterparty variables, three score variables",
         {},
         {var("PD", 1, 8, 0), var("GRADE", 0, 16, 8), var("LGD", 1, 8, 24)},
         QOV_OK, -1, 0, 32},
        {"a row of an id and a rating, one score variable",
         {var("CPTYID", 0, 5, 0), var("RATING", 1, 8, 8)},
         {var("PD", 1, 8, 0)},
         QOV_OK, 1, 16, 8},
        {"a row and no score variables", {var("CPTYID", 0, 8, 0)}, {}, QOV_OK, 1, 8, 0},
        {"a score variable beyond the others' lengths",
         {},
         {var("PD", 1, 8, 0), var("LGD", 1, 8, 16)},
         0x803FC009u, -1, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        Distribute d(1, {}, {});
        d.cap.ns.options.runType = OSTREL_TASK_PRICE;
        d.cap.ns.options.cptyCount = 4;
        d.g.list(x.vars);
        d.g.list(x.scores);
        EXPECT_EQ(CpnReceiveCptyDesc(&d.cap.c), x.status);
        EXPECT_EQ(d.g.at, d.g.stream.size()) << "every broadcast is taken";
        const CptyStore* s = d.cap.ns.cpty;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->varCount, static_cast<int32_t>(x.vars.size()));
        EXPECT_EQ(s->charCount, x.charCount) << "the layout is made only for a row";
        EXPECT_EQ(s->rowSize, x.rowSize);
        EXPECT_EQ(s->scoreWidth, x.scoreWidth);
        EXPECT_EQ(s->scoreCount, x.status == QOV_OK ? static_cast<int32_t>(x.scores.size()) : 0);
    }
    /* without counterparties in the run nothing is taken */
    Distribute d(1, {}, {});
    d.g.list({var("CPTYID", 0, 8, 0)});
    EXPECT_EQ(CpnReceiveCptyDesc(&d.cap.c), QOV_OK);
    EXPECT_EQ(d.g.at, 0u);
    EXPECT_EQ(d.cap.ns.cpty, nullptr);
}

TEST(StressSetup, WithoutInputMethodsTheDescriptionsAreTakenAndNoProgramOrSyncPointFollows) {
    Distribute d(2, {}, {});
    d.descriptions();
    ASSERT_EQ(SetupStressDescriptions(&d.cap.c), QOV_OK) << d.cap.taskLines();
    EXPECT_EQ(d.g.at, d.g.stream.size()) << "every broadcast of the General's half is taken";
    EXPECT_EQ(std::count(d.g.ops.begin(), d.g.ops.end(), "recv 1x1"), 0) << "no journal relay, no sync point";
    PricingProgram* p = d.cap.ns.program;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->built, 0);
    EXPECT_EQ(p->posCount, 3);
    EXPECT_EQ(d.cap.ns.posVarCount, 3);
    EXPECT_EQ(runningInputMethods(&d.cap.ns, INPUT_ANY), 0);
    EXPECT_EQ(RunStressInput(&d.cap.c, INPUT_POSITIONS), QOV_OK);
    EXPECT_EQ(RunStressInput(&d.cap.c, INPUT_CPTYS), QOV_OK);
    EXPECT_EQ(d.cap.taskLines().find("input methods"), std::string::npos) << d.cap.taskLines();
}

/* A run that writes work files gets the node's and the Captain's currency records, zero-filled; one without gets none. */
TEST(StressSetup, ARunWithWorkFilesGetsTwoZeroFilledCurrencyRecords) {
    for (int32_t prefix : {0, 12}) {
        SCOPED_TRACE(prefix);
        Distribute d(1, {}, {});
        d.cap.ns.options.filesPrefixLength = prefix;
        d.descriptions();
        ASSERT_EQ(SetupStressDescriptions(&d.cap.c), QOV_OK) << d.cap.taskLines();
        if (prefix == 0) {
            EXPECT_EQ(d.cap.ns.currency, nullptr);
            EXPECT_EQ(d.cap.c.currency, nullptr);
            continue;
        }
        ASSERT_NE(d.cap.ns.currency, nullptr);
        ASSERT_NE(d.cap.c.currency, nullptr);
        EXPECT_NE(d.cap.ns.currency, d.cap.c.currency);
        const std::vector<uint8_t> zeros(72, 0);
        EXPECT_EQ(std::vector<uint8_t>(d.cap.ns.currency, d.cap.ns.currency + 72), zeros);
        EXPECT_EQ(std::vector<uint8_t>(d.cap.c.currency, d.cap.c.currency + 72), zeros);
    }
}

/*
** With input methods the currency records come after the program's code
** and links, on every Captain: when one cannot be had (the n-th allocation
** of the node pool fails, n found by halving, since every earlier failure
** ends the step before the records), the Captain reports 8807 at the
** second sync point and ends with the controlled stop, every broadcast
** taken. Before, the records were not made at all.
*/
TEST(StressSetup, ACurrencyRecordThatCannotBeHadIsReportedAtTheSecondSyncPoint) {
    struct Outcome {
        QovStatus st = QOV_OK;
        bool built = false, records = false, allTaken = false;
        int32_t ok = 0, failed = 0;
    };
    auto runFailing = [](int64_t n) {
        Distribute d(1, {"SCALE"}, {});
        d.cap.ns.options.filesPrefixLength = 12;
        d.descriptions();
        d.g.list(d.market);
        d.g.syncPoint(OSTREL_W_OK);
        d.g.syncPoint(OSTREL_W_OK);
        qovh_pool_fail_after(d.cap.ns.base.pool, n);
        Outcome o;
        o.st = SetupStressDescriptions(&d.cap.c);
        qovh_pool_fail_after(d.cap.ns.base.pool, 0);
        o.built = d.cap.ns.program != nullptr && d.cap.ns.program->built != 0;
        o.records = d.cap.ns.currency != nullptr && d.cap.c.currency != nullptr;
        o.allTaken = d.g.at == d.g.stream.size();
        o.ok = d.sent(OSTREL_W_OK);
        o.failed = d.sent(OSTREL_W_FAILED);
        return o;
    };
    int64_t hi = 64;
    while (hi < (int64_t{1} << 20) && !runFailing(hi).records) hi *= 2;
    ASSERT_TRUE(runFailing(hi).records);
    int64_t lo = 1;   /* the smallest n whose failure leaves both records made */
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (runFailing(mid).records) hi = mid;
        else lo = mid + 1;
    }
    ASSERT_GT(lo, 1);
    const Outcome o = runFailing(lo - 1);   /* the Captain's record is the last one taken */
    EXPECT_TRUE(o.built) << "the failure comes after the code and the links";
    EXPECT_FALSE(o.records);
    EXPECT_EQ(o.st, TWVS1_CONTROLLED_STOP);
    EXPECT_EQ(o.ok, 1) << "the first sync point was good";
    EXPECT_EQ(o.failed, 1) << "the second reports the failure";
    EXPECT_TRUE(o.allTaken);
}

TEST(StressSetup, APositionCountOfZeroFailsTheStepAfterTakingTheRestOfItsBroadcasts) {
    Distribute d(1, {}, {});
    d.g.i32(0);
    d.g.i32(-1);
    d.g.i32(0);
    d.g.i32(0);
    EXPECT_EQ(SetupStressDescriptions(&d.cap.c), 0x803FC009u);
    EXPECT_EQ(d.g.at, d.g.stream.size());
}

TEST(StressSetup, InputMethodsAreListedOnceAndTheirProgramIsBuiltAndLinkedOnEverySlot) {
    /* SHARED is named in both lists (in another case in the second) */
    Distribute d(2, {"SCALE", "SHARED"}, {"shared"});
    d.descriptions();
    d.g.list(d.market);
    d.g.syncPoint(OSTREL_W_OK);
    d.g.syncPoint(OSTREL_W_OK);
    ASSERT_EQ(SetupStressDescriptions(&d.cap.c), QOV_OK) << d.cap.taskLines();
    EXPECT_EQ(d.g.at, d.g.stream.size());
    EXPECT_EQ(d.sent(OSTREL_W_OK), 2) << "two sync points, both reported good";
    PricingProgram* p = d.cap.ns.program;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->built, 1);
    ASSERT_EQ(p->runMethodCount, 2);
    EXPECT_STREQ(p->runMethods[0]->name, "SCALE");
    EXPECT_STREQ(p->runMethods[1]->name, "SHARED");
    EXPECT_EQ(p->marketCount, 2);
    EXPECT_EQ(runningInputMethods(&d.cap.ns, INPUT_POSITIONS), 1);
    EXPECT_EQ(runningInputMethods(&d.cap.ns, INPUT_CPTYS), 1);
    /* the compiled input methods transform a row on each slot */
    for (int32_t s = 0; s < 2; ++s) {
        Row r{};
        memcpy(r.type, "BOND    ", 8);
        r.notional = 100 + s;
        r.fixed = 3;
        EXPECT_EQ(runInput(d, p->runMethods[0], s, r), QOV_OK);
        EXPECT_EQ(runInput(d, p->runMethods[1], s, r), QOV_OK);
        EXPECT_DOUBLE_EQ(r.notional, 2.0 * (100 + s)) << s;
        EXPECT_DOUBLE_EQ(r.fixed, 4.0) << s;
    }
}

TEST(StressSetup, AnInactiveCaptainMakesTheSameTransfersAndReportsGoodAtBothSyncPoints) {
    std::vector<std::string> seen[2];
    for (int32_t active = 0; active < 2; ++active) {
        Distribute d(1, {"SCALE"}, {});
        d.cap.c.isActive = active;
        d.descriptions();
        d.g.list(d.market);
        d.g.syncPoint(OSTREL_W_OK);
        d.g.syncPoint(OSTREL_W_OK);
        ASSERT_EQ(SetupStressDescriptions(&d.cap.c), QOV_OK) << d.cap.taskLines();
        EXPECT_EQ(d.g.at, d.g.stream.size());
        EXPECT_EQ(d.sent(OSTREL_W_OK), 2);
        EXPECT_EQ(d.cap.ns.program->built, active);
        seen[active] = d.collectives();
    }
    EXPECT_EQ(seen[0], seen[1]);
}

/*
** Failures of the input program's set-up: each is reported as 8807 at the
** first sync point after the step's broadcasts were taken, and the step
** ends with the controlled stop; a General's bad verdict stops a good
** Captain there as well.
*/
TEST(StressSetup, FailuresBeforeTheBuildAreReportedAtTheFirstSyncPoint) {
    struct Case {
        const char* name;
        int32_t marketCount;                 /* -1: the two descriptions */
        std::vector<std::string> scale;      /* the text of SCALE */
        int32_t verdict;
        const char* line;                    /* a line the task journal holds, or null */
    } cases[] = {
        {"no market-data descriptions", 0, kScale, OSTREL_W_FAILED, nullptr},
        {"a method that does not parse", -1, {"method SCALE kind=input;", "  NOTIONAL = * ;", "endmethod;"},
         OSTREL_W_FAILED, "The parsing of the pricing program failed."},
        {"another Captain failed", -1, kScale, OSTREL_W_FAILED, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Distribute d(1, {"SCALE"}, {}, k.scale);
        d.descriptions();
        if (k.marketCount < 0) d.g.list(d.market);
        else d.g.i32(k.marketCount);
        d.g.syncPoint(k.verdict);
        EXPECT_EQ(SetupStressDescriptions(&d.cap.c), TWVS1_CONTROLLED_STOP);
        EXPECT_EQ(d.g.at, d.g.stream.size()) << "one sync point only";
        const bool own = std::string(k.name) != "another Captain failed";
        EXPECT_EQ(d.sent(OSTREL_W_FAILED), own ? 1 : 0);
        EXPECT_EQ(d.sent(OSTREL_W_OK), own ? 0 : 1);
        if (k.line != nullptr) {
            EXPECT_NE(d.cap.taskLines().find(k.line), std::string::npos) << d.cap.taskLines();
        }
    }
}

/*
** Kind 26 through the pricing threads: the selected kind's input methods
** (SHARED is a counterparty method here) run in order on the current
** position row and change it in place; a run without a row, or one for the
** counterparties, whose rows this grid does not deal, fails with its message.
*/
TEST(StressSetup, TheInputMethodsRunOnThePricingThreadsOrTheStepIsRefusedWithItsMessage) {
    Distribute d(2, {"SCALE"}, {"SHARED"});
    d.descriptions();
    d.g.list(d.market);
    d.g.syncPoint(OSTREL_W_OK);
    d.g.syncPoint(OSTREL_W_OK);
    ASSERT_EQ(SetupStressDescriptions(&d.cap.c), QOV_OK) << d.cap.taskLines();
    ASSERT_EQ(CaptainComputeCreate(&d.cap.c), QOV_OK);
    QovrskPrivate* q = computeOf(&d.cap.c);
    Row r{};
    memcpy(r.type, "BOND    ", 8);
    r.notional = 100;
    r.fixed = 3;
    q->inputRow = reinterpret_cast<uint8_t*>(&r);
    q->inputRowLength = sizeof r;
    ASSERT_EQ(RunStressInput(&d.cap.c, INPUT_POSITIONS), QOV_OK) << d.cap.taskLines();
    EXPECT_EQ(r.notional, 200.0) << "SCALE ran once";
    EXPECT_EQ(r.fixed, 3.0) << "the counterparty method did not";
    ASSERT_EQ(RunStressInput(&d.cap.c, INPUT_POSITIONS), QOV_OK);
    EXPECT_EQ(r.notional, 400.0) << "once per row given";
    struct Case {
        const char* name;
        int32_t selector;
        bool row;
        const char* told;
    } cases[] = {
        {"no position row", INPUT_POSITIONS, false, "The input methods have no position row to run on this worker."},
        {"counterparties", INPUT_CPTYS, true, "The input methods have no counterparty rows to run on this worker."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        q->inputRow = k.row ? reinterpret_cast<uint8_t*>(&r) : nullptr;
        EXPECT_EQ(RunStressInput(&d.cap.c, k.selector), 0x803FC009u);
        EXPECT_EQ(q->inputMethodMode, k.selector);
        std::string threads;
        QOVJournal* j = q->threads[0]->journal;
        for (int64_t i = 0; j != nullptr && i < j->lineCount(j); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            j->lineAt(j, i, &level, &t, &len);
            for (int64_t c = 0; c < len; ++c) threads += static_cast<char>(t[c]);
            threads += "\n";
        }
        EXPECT_NE(threads.find(k.told), std::string::npos) << threads;
        EXPECT_NE(d.cap.taskLines().find("Input processing failed."), std::string::npos) << d.cap.taskLines();
    }
    EXPECT_EQ(r.notional, 400.0);
}

/* ------------------------------------------------------------ LOAD_VALUES */

/*
** The map of output variables to value columns: columns renumbered from
** the first one (a description of number -1 is no column), "VALUE" never
** fed, "_VALUE_" fed by the column named VALUE, a column feeding one
** output variable at most, names compared without regard to case.
*/
TEST(LoadValuesSetup, OutputVariablesAreFedByTheValueColumnOfTheirName) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> values;   /* name, value-column number as sent */
        std::vector<const char*> outVars;
        std::vector<int32_t> map;
        std::vector<int32_t> numbers;                          /* the descriptions' numbers afterwards */
        int32_t width;
    } cases[] = {
        {"columns 2 and 5 become 0 and 3",
         {{"INSTID", -1}, {"INSTTYPE", -1}, {"PV", 0}, {"NOTE", -1}, {"X", -1}, {"DV01", 0}},
         {"DV01", "PV", "OTHER"},
         {3, 0, -1},
         {-1, -1, -2, -1, -1, -2},
         4},
        {"VALUE is never fed, _VALUE_ by VALUE",
         {{"VALUE", 7}, {"value2", 7}},
         {"VALUE", "_VALUE_", "VALUE2"},
         {-1, 0, 1},
         {-2, -2},
         2},
        {"a column feeds one output variable at most",
         {{"ID", -1}, {"PV", 0}},
         {"PV", "pv"},
         {0, -1},
         {-1, -2},
         1},
        {"no value column", {{"INSTID", -1}}, {"PV"}, {-1}, {-1}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pricingsetup::Captain cap(1);
        std::vector<NameInfo> values, outs;
        for (const auto& v : k.values) {
            values.push_back(var(v.first, 1, 8, 8 * static_cast<int32_t>(values.size())));
            values.back().attr[4] = v.second;
        }
        for (const char* o : k.outVars) outs.push_back(var(o, 1, 8, 0));
        PricingProgram p{};
        p.valueVars = values.data();
        p.valueCount = static_cast<int32_t>(values.size());
        p.outVars = outs.data();
        p.outCount = static_cast<int32_t>(outs.size());
        ASSERT_EQ(LoadValuesOutVarMap(&cap.ns, &p), QOV_OK);
        EXPECT_EQ(std::vector<int32_t>(p.valueMap, p.valueMap + p.outCount), k.map);
        std::vector<int32_t> numbers;
        for (const NameInfo& v : values) numbers.push_back(v.attr[4]);
        EXPECT_EQ(numbers, k.numbers);
        EXPECT_EQ(p.valueWidth, k.width);
        /* the map is made once per program */
        int32_t* first = p.valueMap;
        EXPECT_EQ(LoadValuesOutVarMap(&cap.ns, &p), QOV_OK);
        EXPECT_EQ(p.valueMap, first);
    }
}

/* A Captain of a LOAD_VALUES run on the pricing store (rank 0, the General rank 1). */
struct LoadValues : Distribute {
    std::vector<NameInfo> values = {var("INSTID", 0, 8, 0), var("VALUE", 1, 8, 8), var("DELTA", 1, 8, 16)};
    explicit LoadValues(int32_t threads) : Distribute(threads, {}, {}) {
        cap.ns.options.runType = OSTREL_TASK_LOAD_VALUES;
        values[0].attr[4] = -1;
        values[1].attr[4] = 0;
        values[2].attr[4] = 0;
    }
    /* The General's half: positions, no group-by, the VALUE descriptions, the market data. */
    void descriptions(int32_t marketCount = -1) {
        g.list(positions);
        g.i32(-1);
        g.i32(0);
        g.list(values);
        if (marketCount < 0) g.list(market);
        else g.i32(marketCount);
    }
};

/*
** Without postload content the program is "_DUMMY_ = 0;" pushed after the
** parse: the real compiler takes it, and the code is made and linked on
** every slot. The output-variable processor of a LOAD_VALUES program asks
** for the cash-flow state, which this grid does not have: the active
** Captain reports the failure at the second sync point with its messages,
** never as done. An inactive Captain passes both sync points with 0,
** builds nothing and makes the same transfers.
*/
TEST(LoadValuesSetup, ThePostloadProgramIsBuiltBetweenTwoSyncPointsOnAnActiveCaptainOnly) {
    NameInfo outs[2] = {var("_VALUE_", 1, 8, 0, 0x8000001), var("DELTA", 1, 8, 8, 0x8000000)};
    std::vector<std::string> seen[2];
    for (int32_t active = 0; active < 2; ++active) {
        SCOPED_TRACE(active != 0 ? "active" : "inactive");
        LoadValues d(2);
        d.cap.c.isActive = active;
        d.cap.ns.statCols = outs;
        d.cap.ns.statColCount = 2;
        d.cap.ns.statVarCount = 2;
        d.descriptions();
        d.g.syncPoint(OSTREL_W_OK);
        d.g.syncPoint(active != 0 ? OSTREL_W_FAILED : OSTREL_W_OK);
        EXPECT_EQ(LoadValuesVarDescriptions(&d.cap.c), active != 0 ? TWVS1_CONTROLLED_STOP : QOV_OK)
            << d.cap.taskLines();
        EXPECT_EQ(d.g.at, d.g.stream.size());
        EXPECT_EQ(d.sent(OSTREL_W_OK), active != 0 ? 1 : 2);
        EXPECT_EQ(d.sent(OSTREL_W_FAILED), active != 0 ? 1 : 0);
        PricingProgram* p = d.cap.ns.program;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->built, 0);
        EXPECT_EQ(p->valueCount, 3);
        EXPECT_EQ(p->valueInstIdOffset, 0);
        ASSERT_NE(p->valueMap, nullptr);
        EXPECT_EQ(p->valueMap[0], 0);
        EXPECT_EQ(p->valueMap[1], 1);
        EXPECT_EQ(p->marketCount, 2);
        const std::string lines = d.cap.taskLines();
        if (active != 0) {
            EXPECT_NE(p->api->findSymbol(p->executor->compiler, "_DUMMY_", 7, nullptr), nullptr)
                << "the late statement is part of the program";
            EXPECT_EQ(lines.find("code generation failed"), std::string::npos) << lines;
            EXPECT_NE(lines.find("failed to initialize output variable processing"), std::string::npos) << lines;
        }
        seen[active] = d.collectives();
    }
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(LoadValuesSetup, NoMarketDataDescriptionsFailTheStepAtItsFirstSyncPoint) {
    LoadValues d(1);
    d.descriptions(0);
    d.g.syncPoint(OSTREL_W_FAILED);
    EXPECT_EQ(LoadValuesVarDescriptions(&d.cap.c), TWVS1_CONTROLLED_STOP);
    EXPECT_EQ(d.g.at, d.g.stream.size());
    EXPECT_EQ(d.sent(OSTREL_W_FAILED), 1);
    EXPECT_EQ(d.cap.ns.program->built, 0);
}

}  // namespace
