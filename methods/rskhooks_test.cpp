/*
** Tests of the per-state and per-position operations and of the leg and
** alias steps on a built program: system variables of a state, dates and
** the scenario name, the identifier copy by method kind, leg entries and
** leg values, and the instrument synonyms.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qovrskinst.h"
#include "rskprogram_test.h"

namespace rskt {
namespace {

// These pointer types restate the signatures of the hooks that slot<>() hands back by number. The
// first four follow the extern "C" declarations in rskhooks.h; a change of parameters there must
// be repeated here, because the type is chosen by the caller of slot<>().
typedef void (*SimTimeFn)(void**, SimTimeRecord*);
typedef double (*RunDateFn)(void**, int32_t);
typedef int32_t (*StressFn)(void**, double);
typedef void (*ScenarioFn)(void**, CmpExecutor*, int32_t, const char*);
typedef double* (*LegMatFn)(void**, CmpExecutor*, const char*, const char*, int32_t, int32_t);
typedef double (*LegNumFn)(void**, CmpExecutor*, const char*, const char*, int32_t, int32_t);
typedef int32_t (*LegEntryFn)(void**, const char*, const char*, DvxSymbol*);

const std::vector<qovt::RefVarDesc> kDiscount = {{"DISCOUNT.CURRENCY", -1, ""}};

// Missing values are NaN, and NaN is unequal to itself, so a plain comparison would reject a
// missing result where a missing one is wanted. The second half accepts a pair only when both are
// NaN.
bool same(double a, double b) { return a == b || (a != a && b != b); }

TEST_F(ProgramBuild, TheStateRecordSetsTheSystemVariables) {
    ASSERT_EQ(build(kDiscount), 0);
    const double m = std::nan("");
    // The first five fields feed the record and the replication variable; the want fields are what
    // the step must leave behind. A reps of 0 stands for a missing replication.
    struct Case {
        int32_t base, index, horizon, reps;
        double time;
        double wantTime, wantHorizon, wantCase;
        int32_t wantState;
    };
    // With a stateIndex of 0 or more the number comes from the index. A negative time expects
    // index + 1: index 4 gives 5, and index 2 gives 3 both for -2, whose time turns missing, and
    // for -2.5, whose time is kept. With index -1 the replication is used instead. SimulationCase
    // is missing in the base case and 0 elsewhere.
    const Case cases[] = {
        {1, -1, 0, 0, 0, 0, 0, m, 0},       /* the base case */
        {0, 4, 1, 0, 0.5, 0.5, 1, 0, 4},    /* index and time */
        {0, 4, -1, 0, -1, -1, m, 0, 5},     /* a negative time; a negative horizon is missing */
        {0, -1, 2, 2, 3, 3, 2, 0, 8},       /* (2 - 1) x 5 + 3 from SimulationReplication */
        {0, 2, 0, 0, -2, m, 0, 0, 3},       /* time exactly -2 is missing */
        {0, 2, 0, 0, -2.5, -2.5, 0, 0, 3},
    };
    // The cases share slot 1, so the replication is rewritten for each one; otherwise the 2 of the
    // fourth case would reach those after it. The 7 in MCSimulationRep is a marker: the base case
    // must replace it by 1, the other states must leave it alone.
    for (const Case& c : cases) {
        *num("SimulationReplication", 1) = c.reps != 0 ? c.reps : m;
        *num("MCSimulationRep", 1) = 7;
        // The record is cleared for each case, because the step also writes to it: a stateNumber
        // left from the case before could hide one that was not set.
        SimTimeRecord r{};
        r.executor = x;
        r.slot = 1;
        r.baseCase = c.base;
        r.time = c.time;
        r.horizon = c.horizon;
        r.horizonCount = 5;
        r.stateIndex = c.index;
        slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
        EXPECT_TRUE(same(*num("SimulationTime", 1), c.wantTime)) << c.time;
        EXPECT_TRUE(same(*num("SimulationHorizon", 1), c.wantHorizon)) << c.horizon;
        EXPECT_TRUE(same(*num("SimulationCase", 1), c.wantCase));
        EXPECT_EQ(*num("BaseCase", 1), c.base);
        EXPECT_EQ(*num("MCSimulationRep", 1), c.base != 0 ? 1.0 : 7.0);
        EXPECT_EQ(*num("NumHorizons", 1), 5.0);
        // The number goes to two places, the record for the caller and StateNumber for the
        // methods, and both must agree.
        EXPECT_EQ(r.stateNumber, c.wantState) << c.index << " " << c.time;
        EXPECT_EQ(*num("StateNumber", 1), c.wantState);
    }
}

// The steps build on one another: each changes one date or flag and keeps the rest of the record
// and environment as the step before left them, so their order matters.
TEST_F(ProgramBuild, DatesFollowTheRunDateAndTheEvaluationDate) {
    ASSERT_EQ(build(kDiscount), 0);
    SimTimeRecord r{};
    r.executor = x;
    r.slot = 0;
    r.baseCase = 1;
    r.stateIndex = -1;
    *num("_date_", 0) = 21915;
    *num("BASEDATE", 0) = std::nan("");
    // BASEDATE was made missing beforehand, so 21915 can only have come from _date_ during this
    // call.
    slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
    EXPECT_EQ(*num("BASEDATE", 0), 21915.0) << "the base case takes _date_";
    priv()->evalDate = 21000;
    *num("_date_", 0) = 21000.9;
    slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
    EXPECT_EQ(*num("_date_", 0), 21000.0) << "the base case truncates its own date";
    *num("_date_", 0) = std::nan("");
    // A missing _date_ separates the two sources. With evalDate at 21000 the base case still
    // leaves the date missing, while the same record with baseCase 0 takes 21000.
    slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
    EXPECT_TRUE(std::isnan(*num("_date_", 0)));
    r.baseCase = 0;
    slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
    EXPECT_EQ(*num("_date_", 0), 21000.0) << "outside the base case the evaluation date";

    priv()->evalDate = 0;
    priv()->runDate = 20000;
    // The day is compared with the environment's run date, here 20000; the day after it already
    // answers 0.
    auto stress = slot<StressFn>(RSKU_ISSTRESSSTARTDATE);
    EXPECT_EQ(stress(inst, 20000), 1);
    EXPECT_EQ(stress(inst, 20001), 0);
    // With the environment's run date missing and the project's at 0, neither supplies a date and
    // the default is used. Days count from 1 January 1960: 40 years x 365 + 10 leap days = 14610.
    priv()->runDate = std::nan("");
    priv()->currentProject->runDate = 0;
    auto runDate = slot<RunDateFn>(RSKU_GETRUNDATE);
    // The call with fix 1 must come first. It stores the default as the run date, and the call
    // with fix 0 then reads it back.
    EXPECT_EQ(runDate(inst, 1), 14610.0) << "1 January 2000";
    EXPECT_EQ(runDate(inst, 0), 14610.0) << "which became the environment's run date";
}

TEST_F(ProgramBuild, TheScenarioNameIsBlankPaddedToItsCapacity) {
    ASSERT_EQ(build(kDiscount), 0);
    auto name = slot<ScenarioFn>(RSKU_SETSCENARIONAME);
    name(inst, x, 2, "S1");
    EXPECT_EQ(text("_ScenarioName_", 2), "S1");
    DvxText* t = api->charValue(sym("_ScenarioName_"), exec(2));
    // The text is compared over the full 32 characters, not over its length, so that the blanks
    // behind the name are checked too: 2 characters and 30 blanks.
    EXPECT_EQ(std::string(t->text, 32), "S1" + std::string(30, ' '));
    // A name of 40 characters is cut to 32. The temporary string ends with this statement, so the
    // check after it also shows that the characters were copied.
    name(inst, x, 2, std::string(40, 'Q').c_str());
    EXPECT_EQ(text("_ScenarioName_", 2), std::string(32, 'Q'));
    name(inst, x, 2, nullptr);
    // A null name is accepted and gives an empty one: length 0, with the 32 characters blanked so
    // that nothing of the Qs remains. The pointer t was fetched before the two later calls and
    // still shows the current text.
    EXPECT_EQ(t->length, 0);
    EXPECT_EQ(std::string(t->text, 32), std::string(32, ' '));
}

// The counterparty source is set once to CPTY9 and the instrument source per case, so the result
// tells which of the two was copied, or that neither was.
TEST_F(ProgramBuild, TheIdentifierComesFromTheSourceOfTheMethodKind) {
    ASSERT_EQ(build(kDiscount), 0);
    MethodSpec other{};
    other.kind = 5;
    setText("_CPTYID_CPTY_", 0, "CPTY9");
    struct Case { const char* source; MethodSpec* m; int32_t kind, inputKind; const char* want; };
    // The kind argument picks the source, not the method: p is passed with kinds 3, 11 and 2 and
    // gives different results. For kind 2 the input kind decides further: 1 takes the instrument's
    // identifier, 2 the counterparty's, 0 leaves blanks. The twelve characters of the second case
    // are cut to eight.
    const Case cases[] = {
        {"ABCDE", p, 3, 0, "ABCDE   "},
        {"ABCDEFGHIJKL", p, 3, 0, "ABCDEFGH"},
        {"ABCDE", &other, 5, 0, "        "},   /* post-valuation and other kinds: blanks */
        {"ABCDE", p, 11, 0, "CPTY9   "},       /* scoring: the counterparty's */
        {"ABCDE", p, 2, 2, "CPTY9   "},        /* input of counterparties */
        {"ABCDE", p, 2, 1, "ABCDE   "},        /* input of instruments */
        {"ABCDE", p, 2, 0, "        "},
    };
    // CptyId still holds the identifier of the case before, so the cases that want blanks also
    // prove that the step clears it.
    for (const Case& c : cases) {
        setText("_CPTYID_INST_", 0, c.source);
        setText("InstType", 0, "SWAP");
        ASSERT_EQ(slot<InstInitFn>(RSKU_INSTRUMENTINIT)(inst, x, 0, c.m, c.kind, c.inputKind), 0);
        DvxText* t = api->charValue(sym("CptyId"), exec(0));
        // The comparison runs over the capacity, so each wanted string is written out with its
        // blanks to eight characters.
        EXPECT_EQ(std::string(t->text, static_cast<size_t>(t->capacity)), c.want) << c.kind << " " << c.inputKind;
    }
    EXPECT_EQ(slot<InstInitFn>(RSKU_INSTRUMENTINIT)(inst, x, 0, nullptr, 3, 0), static_cast<QovStatus>(-1))
        << "a method is needed for its references";
    /* the post-valuation hooks: the instrument's identifier, then each method's references */
    typedef QovStatus (*PvFn)(void**, CmpExecutor*, int32_t);
    setText("_CPTYID_INST_", 1, "INST7");
    EXPECT_EQ(slot<PvFn>(RSKU_POSTVARINIT)(inst, x, 1), 0);
    // The blanks belong to the value here: text() returns all eight characters, whereas for the
    // scenario name it returned a bare "S1".
    EXPECT_EQ(text("CptyId", 1), "INST7   ");
    EXPECT_EQ(slot<PvFn>(RSKU_MKTSTATEPOSTVARINIT)(inst, x, 1), 0);
}

/* Without CptyId or CounterpartyId the copy is left out, and the references are still resolved. */
TEST_F(ProgramBuild, AProgramWithoutTheIdentifierStillResolvesItsReferences) {
    // This must be set before build(), which declares the program's symbols; afterwards it would
    // have no effect on them.
    declareIdentifier = false;
    ASSERT_EQ(build(kDiscount), 0);
    EXPECT_EQ(x->cptySyms[CMPE_CPTY_ID], nullptr);
    ASSERT_EQ(instrument(0, "EUR"), 0);
    // The 2.5 handed in comes back as the price, although no identifier was there to copy when the
    // instrument was prepared.
    EXPECT_EQ(priced(0, 2.5, 0), 2.5);
    EXPECT_EQ(ctx(0)->instNum, 1) << "the runtime context is prepared";
}

TEST_F(ProgramBuild, LegsGatherTheirVariablesAndAnswerByKind) {
    ASSERT_EQ(build(kDiscount), 0);
    auto mat = slot<LegMatFn>(CFMETHOD_GETLEGVALUEMAT);
    auto val = slot<LegNumFn>(CFMETHOD_GETLEGVALUENUM);
    int64_t n = 0;
    // The address is kept to show below that the leg lookup returns the variable's own storage and
    // not a copy. The lookup is also given "maturity" in lower case, which must find the leg
    // MATURITY.
    double* dates = api->matrixValue(sym("_CASHFLOW_.MATDATE"), exec(1), &n);
    EXPECT_EQ(n, 10) << "the project's cash-flow maximum";
    EXPECT_EQ(mat(inst, x, "P", "maturity", 1, 1), dates);
    EXPECT_EQ(mat(inst, x, "P", "REPDATE", 1, 1), nullptr) << "no leg named MATDATE to fall back on";
    *num("_CASHFLOW_.NUM", 1) = 3;
    // The count was set to 3 on slot 1, and the last argument names that slot. A method name that
    // does not exist gives a missing value instead of an error.
    EXPECT_EQ(val(inst, x, "P", "MATURITY", 3, 1), 3.0);
    EXPECT_TRUE(std::isnan(val(inst, x, "NOSUCH", "MATURITY", 3, 1)));
    EXPECT_EQ(slot<int32_t (*)(void**, const char*, const char*)>(CFMETHOD_CONTAINS)(inst, "P", "Maturity"), 1);
    EXPECT_EQ(slot<int32_t (*)(void**, const char*, int32_t)>(CFMETHOD_HASVARTYPE)(inst, "P", 2), 1);
    EXPECT_EQ(slot<int32_t (*)(void**, const char*, int32_t)>(CFMETHOD_HASVARTYPE)(inst, "P", 7), 0);
    auto add = slot<LegEntryFn>(RSKU_ADDCFLEGENTRY);
    DvxSymbol* other = sym("x");
    // The call succeeds but changes nothing: MATURITY already has its date symbol from the build,
    // and a symbol once set is not replaced.
    EXPECT_EQ(add(inst, "MATURITY", "MATDATE", other), 0);
    EXPECT_EQ(priv()->cfLegEntries->dateSymbol, sym("_CASHFLOW_.MATDATE")) << "the first symbol stays";
    // An unknown leg name appends an entry to the list. The variable name "num" is also matched
    // without regard to case and fills countSymbol.
    EXPECT_EQ(add(inst, "repricing", "num", other), 0);
    ASSERT_NE(priv()->cfLegEntries->next, nullptr);
    EXPECT_EQ(priv()->cfLegEntries->next->countSymbol, other);
    EXPECT_EQ(add(inst, "REPRICING", "CFNOTE", other), 0);
    EXPECT_EQ(priv()->cfLegEntries->next->noteSymbol, other) << "leg names compare without regard to case";
    // Two legs are left after three successful calls: "repricing" and "REPRICING" shared one
    // entry, each call filling a different symbol of it.
    EXPECT_EQ(priv()->cfLegEntries->next->next, nullptr);
    // An empty leg name and a null symbol are refused with 1.
    EXPECT_EQ(add(inst, "", "NUM", other), 1);
    EXPECT_EQ(add(inst, "LEG", "NUM", nullptr), 1);
}

/*
** A ".CFINT" leg variable is a matrix without a leg entry; matrix leg
** variables hold the project's cash-flow maximum of values, 10000 with no
** current project or a maximum below 1.
*/
TEST_F(ProgramBuild, LegMatricesHoldTheCashFlowMaximumAndCfIntHasNoLegEntry) {
    // The store's method P is given two cash-flow variables, one of them a .CFINT with a leg name
    // of its own, INTEREST. That name must not turn up in the leg list counted below.
    storeEdit = [](StoreNode& root) {
        qovt::MethodDesc p = meth("P", 3);
        p.refs = kDiscount;
        p.cf = {{"_CASHFLOW_.MATDATE", "MATURITY", "MATDATE", 1}, {"_CASHFLOW_.CFINT", "INTEREST", "CFINT", 1}};
        addMethods(root, MethodMember::PRICING, {p}, 131);
    };
    struct Case { bool project; int32_t cfMax; int64_t want; };
    // The matrices get their size while the program is built, so each maximum needs a fresh
    // fixture. The store edit is set once ahead of the loop and has to outlast SetUp(), since each
    // pass looks for the .CFINT variable it adds.
    for (const Case& c : {Case{true, 250, 250}, Case{true, 0, 10000}, Case{false, 0, 10000}}) {
        TearDown();
        SetUp();
        // The project is changed after SetUp() has created it and before build() uses it. The
        // function holds c by reference, so it may run only during this pass.
        beforeRegistration = [&] {
            if (c.project) priv()->currentProject->cfMax = c.cfMax;
            else priv()->currentProject = nullptr;
        };
        ASSERT_EQ(build(kDiscount), 0) << c.project << " " << c.cfMax;
        for (const char* name : {"_CASHFLOW_.MATDATE", "_CASHFLOW_.CFINT"}) {
            int64_t n = 0;
            EXPECT_NE(api->matrixValue(sym(name), exec(0), &n), nullptr) << name;
            EXPECT_EQ(n, c.want) << name;
        }
        int32_t entries = 0;
        // The names are compared by their stored length. One entry for two matrix variables shows
        // that .CFINT got its storage but no leg.
        for (CfLegEntry* e = priv()->cfLegEntries; e != nullptr; e = e->next, ++entries)
            EXPECT_EQ(std::string(e->legName, static_cast<size_t>(e->nameLen)), "MATURITY");
        EXPECT_EQ(entries, 1);
    }
}

/*
** A method that writes the state's system variables, its reference and its
** cash-flow count finds them in the next state as that state sets them, by
** either back end: the state's own time, horizon and number (from the
** replication read back), the base-case marks, the reference's value, a
** zero count.
*/
TEST_F(ProgramBuild, EachStateStartsFromItsOwnValuesWhateverTheMethodWroteInTheOneBefore) {
    // The method first copies what it finds into the s variables and only then spoils the system
    // variables with 99; the other way round it would see its own writes. The count is raised by 1
    // instead, so a count not reset would read 1 in the next state and not 0.
    const std::string text =
        "ir_eur = .; plain = .; x = 0; sTime = .; sHorizon = .; sState = .; sBase = .; sCount = .; sCase = .;"
        "sRef = .; sNum = .;"
        "method P kind=pricing;"
        "  sTime = SimulationTime; sHorizon = SimulationHorizon; sState = StateNumber; sBase = BaseCase;"
        "  sCount = NumHorizons; sCase = SimulationCase; sRef = DISCOUNT.CURRENCY; sNum = _cashflow_.NUM;"
        "  SimulationTime = 99; SimulationHorizon = 99; StateNumber = 99; BaseCase = 99; NumHorizons = 99;"
        "  SimulationCase = 99; DISCOUNT.CURRENCY = 99; _cashflow_.NUM = _cashflow_.NUM + 1;"
        "endmethod;";
    const int32_t slotNo = 1, G = 2;
    for (const char* backEnd : {"0", "1"}) {
        TearDown();
        SetUp();
        // The back end has to be chosen between SetUp() and build(), because the method is
        // compiled during the build.
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.DORVEX_JIT", backEnd), QOV_OK);
        ASSERT_EQ(build(kDiscount, text), 0) << backEnd;
        // This makes sure that the back end asked for is the one in use: '0' - '0' is 0 and '1' -
        // '0' is 1. Without it both passes could run the same code unnoticed.
        ASSERT_EQ(api->nativeCode(static_cast<DvxMethod*>(p->compiled), DVX_BLOCK_MAIN), backEnd[0] - '0');
        ASSERT_EQ(instrument(slotNo, "EUR"), 0);
        // The index stays at -1 so that the state number must come from the replication. Time and
        // horizon differ on purpose: j = 1 gives time 2 and horizon 6, so a mix-up of the two
        // would show.
        auto record = [&](int32_t base, int32_t j) {
            SimTimeRecord r{};
            r.executor = x;
            r.slot = slotNo;
            r.baseCase = base;
            r.time = base != 0 ? 0.0 : j + 1.0;
            r.horizon = base != 0 ? 0 : 3 * (j + 1);
            r.horizonCount = G;
            r.stateIndex = -1;
            return r;
        };
        // The base case runs first, so the first simulation state already starts from variables
        // that the method has set to 99.
        SimTimeRecord r = record(1, 0);
        ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p), 0);
        ASSERT_EQ(run(p, DVX_BLOCK_MAIN, slotNo), QOV_OK);
        EXPECT_EQ(*num("sBase", slotNo), 1.0) << backEnd;
        for (int32_t rep = 1; rep <= 2; ++rep)
            for (int32_t j = 0; j < G; ++j) {
                *num("SimulationReplication", slotNo) = rep;
                *num("ir_eur", slotNo) = 10.0 * rep + j;
                r = record(0, j);
                // The replication and the curve value are stored ahead of this call, since the
                // step reads the replication of the state it prepares.
                ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p), 0);
                // With G = 2 the four states number 1 to 4; replication 2 with j = 1 gives (2 - 1)
                // x 2 + 1 + 1 = 4.
                const int32_t state = (rep - 1) * G + j + 1;
                EXPECT_EQ(r.replication, rep);
                EXPECT_EQ(r.stateNumber, state);
                ASSERT_EQ(run(p, DVX_BLOCK_MAIN, slotNo), QOV_OK);
                const std::string at = std::string(backEnd) + " " + std::to_string(rep) + " " + std::to_string(j);
                // Finding 99 proves that the method did overwrite the variable, without which the
                // checks on the next state would mean nothing.
                EXPECT_EQ(*num("SimulationTime", slotNo), 99.0) << "the method's own write " << at;
                const struct {
                    const char* name;
                    double want;
                } seen[] = {{"sTime", j + 1.0},       {"sHorizon", 3.0 * (j + 1)},
                            {"sState", 1.0 * state},  {"sBase", 0},
                            {"sCount", 1.0 * G},      {"sCase", 0},
                            {"sRef", 10.0 * rep + j}, {"sNum", 0}};
                // The s variables hold what the method saw on entry. For replication 2 and j = 1
                // the reference must read 21, the value stored in ir_eur for this state, and not
                // the 99 written before.
                for (const auto& v : seen) EXPECT_EQ(*num(v.name, slotNo), v.want) << v.name << " " << at;
            }
    }
}

/*
** A simulation state's record set on a slot whose variables are already
** placed writes what the general step of slot 37 writes, variable for
** variable, and gives back the same replication and state number: with and
** without a replication or a date, with the evaluation date or without.
*/
TEST_F(ProgramBuild, TheStateStepWritesWhatTheGeneralStepWrites) {
    ASSERT_EQ(build(kDiscount), 0);
    const double m = std::nan("");
    const char* names[] = {"SimulationTime", "SimulationHorizon", "NumHorizons",    "MCSimulationRep",
                           "BaseCase",       "_BASELINE_",        "SimulationCase", "SimulationReplication",
                           "StateNumber",    "BASEDATE",          "_date_"};
    struct Case {
        double time;
        int32_t horizon, baseline;
        double rep, date, eval;
    };
    // The expected values are not listed, because the two steps are compared with each other. A
    // deliberate change to one of them must be made to the other as well.
    const Case cases[] = {
        {1, 12, 0, 2, 21000.5, 0},     /* (2 - 1) x 4 + 1; _date_ truncated */
        {3, 0, 1, 1, 21000, 20500.75}, /* the evaluation date, truncated */
        {2, -1, 0, m, m, 0},           /* no replication value: the time alone; a missing horizon */
        {-2, 5, 0, 3, 21000, 0},       /* a missing time keeps the record's number */
        {0.5, 5, 0, 4.9, 21000, m},    /* a replication read as its whole part */
        {2.5, 5, 0, 1, 21000, 20500.75},
    };
    auto snapshot = [&] {
        std::vector<double> v;
        for (const char* n : names) v.push_back(*num(n, 2));
        return v;
    };
    // This hides the file's comparison of two numbers. Comparing bytes lets missing values match
    // and is stricter than ==, as 0 and -0 would differ. Both vectors are filled from names and so
    // have equal sizes.
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    for (const char* n : names) ASSERT_NE(num(n, 2), nullptr) << n;
    ASSERT_EQ(instrument(2, "EUR"), 0);
    /* a first state places the slot's variables */
    SimTimeRecord first{};
    first.executor = x;
    first.slot = 2;
    first.stateIndex = -1;
    ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &first, p), 0);
    for (const Case& c : cases) {
        std::vector<double> after[2];
        int32_t out[2][2];
        // Pass 0 runs the state step and pass 1 the general one, from the same starting values.
        for (int32_t general = 0; general < 2; ++general) {
            // The fill with -7 shows up any variable that only one of the steps writes. It has to
            // precede the replication and the date, which are among the names and would be lost
            // otherwise.
            for (const char* n : names) *num(n, 2) = -7;
            *num("SimulationReplication", 2) = c.rep;
            *num("_date_", 2) = c.date;
            priv()->evalDate = c.eval;
            SimTimeRecord r{};
            r.executor = x;
            r.slot = 2;
            r.time = c.time;
            r.horizon = c.horizon;
            r.horizonCount = 4;
            r.baseline = c.baseline;
            r.stateIndex = -1;
            // The 17 is a marker for the case with time -2, where the number given in the record
            // must come back unchanged from both steps.
            r.stateNumber = 17;
            if (general != 0) slot<SimTimeFn>(RSKU_SETSIMTIMEVARS)(inst, &r);
            else ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p), 0);
            after[general] = snapshot();
            out[general][0] = r.replication;
            out[general][1] = r.stateNumber;
        }
        EXPECT_TRUE(same(after[0], after[1])) << c.time << " " << c.rep << " " << c.eval;
        EXPECT_EQ(out[0][0], out[1][0]) << c.time << " " << c.rep;
        EXPECT_EQ(out[0][1], out[1][1]) << c.time << " " << c.rep;
    }
}

/*
** The replication and _date_ of a state lie in the row the node binds for
** it: each state reads the replication of its own row and truncates its
** own row's date, whichever row the state before had.
*/
TEST_F(ProgramBuild, AStateReadsTheReplicationAndDateOfTheRowBoundForIt) {
    DvxPdv* pdv = nullptr;
    // This runs inside build(), which is when pdv is set. A row is two doubles, the replication at
    // offset 0 and the date behind it; 21 and 6 are the lengths of the two names.
    declare = [&] {
        pdv = api->definePdv(x->compiler, 2 * sizeof(double), 2, "STATE");
        return pdv != nullptr && api->bindNumeric(pdv, "SimulationReplication", 21, 0) == QOV_OK &&
               api->bindNumeric(pdv, "_date_", 6, sizeof(double)) == QOV_OK;
    };
    ASSERT_EQ(build(kDiscount), 0);
    ASSERT_EQ(instrument(3, "EUR"), 0);
    priv()->evalDate = 0; /* no evaluation date: each state keeps its own day */
    double rows[3][2] = {{2, 21000.5}, {3, 21001.25}, {1, 21002.75}};
    // The order returns to a row after another one, repeats a row at once and ends on an earlier
    // one, so a value or address kept from the state before would be noticed.
    const int32_t order[] = {0, 1, 0, 2, 2, 1};
    for (int32_t k = 0; k < 6; ++k) {
        double* row = rows[order[k]];
        // The row is bound by address and not copied: the step truncates the date in the array
        // itself, as the checks on rows show. The array must therefore outlive the states that use
        // it.
        ASSERT_EQ(api->setPdvRow(exec(3), pdv, row), QOV_OK);
        SimTimeRecord r{};
        r.executor = x;
        r.slot = 3;
        r.time = 1;
        r.horizonCount = 4;
        r.stateIndex = -1;
        ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p), 0);
        EXPECT_EQ(r.replication, static_cast<int32_t>(row[0])) << k;
        // Time is 1 and the horizon count 4, so replication 3 gives (3 - 1) x 4 + 1 = 9.
        EXPECT_EQ(*num("StateNumber", 3), (row[0] - 1) * 4 + 1) << k;
        EXPECT_EQ(row[1], std::trunc(row[1])) << k;
    }
    EXPECT_EQ(rows[0][1], 21000.0);
    EXPECT_EQ(rows[1][1], 21001.0);
    EXPECT_EQ(rows[2][1], 21002.0);
}

/*
** A state on a slot writes that slot's variables and reads that slot's
** row, whatever slot the state before ran on and however many data
** vectors were defined since (the slots' tables grow and move).
*/
TEST_F(ProgramBuild, AStateWritesTheVariablesOfItsOwnSlotAsTablesGrow) {
    DvxPdv* pdv = nullptr;
    declare = [&] {
        pdv = api->definePdv(x->compiler, sizeof(double), 1, "STATE");
        return pdv != nullptr && api->bindNumeric(pdv, "SimulationReplication", 21, 0) == QOV_OK;
    };
    ASSERT_EQ(build(kDiscount), 0);
    ASSERT_EQ(instrument(2, "EUR"), 0);
    ASSERT_EQ(instrument(3, "EUR"), 0);
    double rows[4] = {2, 3, 5, 7};
    struct Step {
        int32_t slot;
        int32_t row;
        int32_t defineBefore; /* data vectors defined before the state */
    };
    // The steps cover the same slot with a new row, a change of slot, and definitions of 24 and 8
    // data vectors just before a state on the same slot and a state on the slot used last. Only
    // slots 2 and 3 occur, which is why 5 - slot names the other one.
    const Step steps[] = {{3, 0, 0}, {3, 1, 0}, {2, 2, 0}, {3, 3, 0}, {3, 0, 24}, {2, 1, 0}, {2, 3, 8}, {3, 2, 0}};
    int32_t defined = 0;
    for (const Step& s : steps) {
        // The counter runs on across the steps, so the 32 extra data vectors get the distinct
        // names EXTRA0 to EXTRA31.
        for (int32_t k = 0; k < s.defineBefore; ++k, ++defined) {
            const std::string name = "EXTRA" + std::to_string(defined);
            ASSERT_NE(api->definePdv(x->compiler, sizeof(double), 1, name.c_str()), nullptr) << name;
        }
        // exec() is asked again for each step, after the definitions, since a pointer taken
        // earlier may no longer hold once the tables have moved.
        ASSERT_EQ(api->setPdvRow(exec(s.slot), pdv, &rows[s.row]), QOV_OK);
        *num("StateNumber", 5 - s.slot) = -1; /* the other slot's value stays as it is */
        SimTimeRecord r{};
        r.executor = x;
        r.slot = s.slot;
        r.time = 2;
        r.horizonCount = 4;
        r.stateIndex = -1;
        ASSERT_EQ(slot<StateInitFn>(RSKU_MKTSTATEINIT)(inst, &r, p), 0);
        const std::string at = "slot " + std::to_string(s.slot) + " row " + std::to_string(s.row);
        EXPECT_EQ(r.replication, static_cast<int32_t>(rows[s.row])) << at;
        // Replication 7 at time 2 gives (7 - 1) x 4 + 2 = 26. The four replications differ, so a
        // read from a wrong row gives a wrong number.
        EXPECT_EQ(*num("StateNumber", s.slot), (rows[s.row] - 1) * 4 + 2) << at;
        EXPECT_EQ(*num("SimulationTime", s.slot), 2.0) << at;
        EXPECT_EQ(*num("StateNumber", 5 - s.slot), -1.0) << at;
    }
}

TEST_F(Executor, AliasingChoosesTheInstrumentSymbolsTheProgramHas) {
    ASSERT_EQ(make(1, 4), QOV_OK);
    DvxSymbol* product = api->declareSymbol(x->compiler, "Product", 7, 'c', 'v');
    DvxSymbol* id = api->declareSymbol(x->compiler, "Id", 2, 'c', 'v');
    // Only Product and Id exist at this point, so they are taken as the instrument type and
    // identifier.
    ASSERT_EQ(slot<QovStatus (*)(void**, CmpExecutor*)>(RSKU_ALIASSYMBOLS)(inst, x), 0);
    EXPECT_EQ(x->sysVars[CMPE_SV_INSTTYPE], product);
    EXPECT_EQ(x->sysVars[CMPE_SV_INSTID], id);
    DvxSymbol* type = api->declareSymbol(x->compiler, "InstType", 8, 'c', 'v');
    ASSERT_EQ(api->setState(product, 1), QOV_OK);
    // Both entries are cleared so that the second call has to choose again and the result cannot
    // be left over from the first.
    x->sysVars[CMPE_SV_INSTTYPE] = nullptr;
    x->sysVars[CMPE_SV_INSTID] = nullptr;
    ASSERT_EQ(slot<QovStatus (*)(void**, CmpExecutor*)>(RSKU_ALIASSYMBOLS)(inst, x), 0);
    // Once InstType is declared it is chosen over Product, even though Product is still there.
    EXPECT_EQ(x->sysVars[CMPE_SV_INSTTYPE], type);
    EXPECT_EQ(api->stateTest(type, 1), 1) << "InstType joined to Product, taking its state";
    ASSERT_EQ(compile("method m kind=pricing; InstType = 'BOND'; endmethod;"), QOV_OK);
    MethodSpec m = spec("m", 3);
    ASSERT_EQ(run(&m), QOV_OK);
    DvxText* t = api->charValue(product, exec(0));
    // The method writes to InstType and the value is read through Product, which shows that the
    // joined symbols share one value.
    EXPECT_EQ(std::string(t->text, 4), "BOND");
}

}  // namespace
}  // namespace rskt
