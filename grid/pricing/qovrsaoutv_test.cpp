/*
** Output variables: the switches a registered variable takes from its
** descriptor (with the shortened-name retry), the value processing of one
** slice (holding, short and asset/liability signs, FX, netting, mitigants,
** holding adjustment, further values), roll-up weighting and the cash-flow state
** made on request. Also builds the pricing-program fixture of qovrskprogram_test.h.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "testkit.h"

namespace progtest {

namespace {

std::vector<OutVarSpec> gProject, gUser;

void fill(std::vector<OutVarSpec>& out, const std::vector<Descriptor>& list) {
    out.assign(list.size(), OutVarSpec{});
    for (size_t i = 0; i < list.size(); ++i) {
        std::snprintf(out[i].name, sizeof out[i].name, "%s", list[i].name);
        out[i].options[0] = list[i].holding;
        out[i].options[1] = list[i].shortpos;
        out[i].options[2] = list[i].fx;
        out[i].options[3] = list[i].alpos;
        out[i].options[8] = list[i].rollup;
        out[i].next = i + 1 < list.size() ? &out[i + 1] : nullptr;
    }
}

int32_t projectOutVars(void**, OutVarSpec** out) {
    *out = gProject.empty() ? nullptr : gProject.data();
    return 0;
}
int32_t userOutVars(void**, OutVarSpec** out) {
    *out = gUser.empty() ? nullptr : gUser.data();
    return 0;
}

/* The runtime's FX spots: EUR 2, USD 1, a negative rate for NEG, none for any other code. */
double fxSpot(CmpExecutor*, DvxExec*, const char* code, uint8_t) {
    if (std::memcmp(code, "EUR", 3) == 0) return 2.0;
    if (std::memcmp(code, "USD", 3) == 0) return 1.0;
    if (std::memcmp(code, "NEG", 3) == 0) return -1.0;
    return std::bit_cast<double>(0xFFFFFE0000000000ull);
}

QovStatus storeSpot(void**, const char* code, double) {
    storedSpots().emplace_back(code, 3);
    return QOV_OK;
}

MethodSpec gPrice{};

}  // namespace

std::vector<std::string>& storedSpots() {
    static std::vector<std::string> s;
    return s;
}

void* compiledOf(MethodSpec* m) { return m != nullptr ? m->compiled : nullptr; }

Program::Program(QOVHandle* kernel, int32_t slots, const std::string& mainText, const char* second,
                 const std::vector<std::string>& matrices)
    : h(kernel) {
    gProject.clear();
    gUser.clear();
    storedSpots().clear();
    dvx = h->qovExtensionLoad(h, L"dorvex", 6, nullptr, nullptr);
    if (dvx == nullptr) return;
    api = reinterpret_cast<DorvexExt*>(dvx)->api;
    DvxCreateParams p{};
    p.slotCount = slots;
    c = api->create(dvx, &p, nullptr);
    if (c == nullptr) return;
    DvxPdv* pos = api->definePdv(c, sizeof(Position), 6, "PositionData");
    api->definePdv(c, 8, 0, "XStrings");
    DvxPdv* mkt = api->definePdv(c, 16, 2, "MarketState");
    DvxPdv* prices = api->definePdv(c, 16, 2, "Prices");
    bool bound = pos != nullptr && mkt != nullptr && prices != nullptr;
    bound = bound && api->bindNumeric(pos, "Holding", 7, offsetof(Position, holding)) == QOV_OK;
    bound = bound && api->bindNumeric(pos, "Kind", 4, offsetof(Position, kind)) == QOV_OK;
    bound = bound && api->bindNumeric(pos, "ShortPosition", 13, offsetof(Position, shortPosition)) == QOV_OK;
    bound = bound && api->bindNumeric(pos, "ALPosition", 10, offsetof(Position, alPosition)) == QOV_OK;
    bound = bound && api->bindNumeric(pos, "Collateral", 10, offsetof(Position, collateral)) == QOV_OK;
    bound = bound && api->bindCharacter(pos, "Currency", 8, 3, offsetof(Position, currency)) == QOV_OK;
    bound = bound && api->bindNumeric(mkt, "rf1", 3, 0) == QOV_OK && api->bindNumeric(mkt, "rf2", 3, 8) == QOV_OK;
    bound = bound && api->bindNumeric(prices, "Value", 5, 0) == QOV_OK &&
            api->bindNumeric(prices, second, static_cast<int64_t>(std::strlen(second)), 8) == QOV_OK;
    for (const std::string& m : matrices) {
        DvxSymbol* s = bound ? api->declareSymbol(c, m.data(), static_cast<int64_t>(m.size()), 'n', 'm') : nullptr;
        bound = s != nullptr && api->setMatrixCount(s, 10) == QOV_OK;
    }
    const std::string text = "method price kind=pricing;\n" + mainText + "\nendmethod;\n";
    QovStatus st = bound ? api->pushText(c, text.data(), static_cast<int64_t>(text.size())) : QOV_S_BADARG;
    if (st == QOV_OK) st = api->parse(c);
    if (st == QOV_OK) st = api->allocate(c);
    if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
    x.compiler = c;
    x.instance = runtime;
    runtime[QRI_GETFXSPOT] = reinterpret_cast<void*>(&fxSpot);
    runtime[50] = reinterpret_cast<void*>(&storeSpot);
    loader[RSKU_GETOUTVARS] = reinterpret_cast<void*>(&projectOutVars);
    loader[RSKU_GETUSEROUTVARS] = reinterpret_cast<void*>(&userOutVars);
    gPrice = MethodSpec{};
    std::snprintf(gPrice.name, sizeof gPrice.name, "price");
    gPrice.compiled = api->methodByName(c, "price", 5);
    price = &gPrice;
    ok = st == QOV_OK && gPrice.compiled != nullptr;
}

Program::~Program() {
    if (c != nullptr) api->destroy(c);
    if (dvx != nullptr) h->qovExtensionRelease(h, dvx);
}

void Program::describe(const std::vector<Descriptor>& list, bool user) { fill(user ? gUser : gProject, list); }

void Program::findMethod(MethodFinder f) { loader[RSKU_GETPRICEFROMINST] = reinterpret_cast<void*>(f); }

void Program::bindPosition(int32_t slot, Position* p) {
    p->currency.capacity = p->currency.length = 3;
    p->currency.text = p->code;
    void* rows[1] = {p};
    api->setDataVectors(exec(slot), rows, 1);
}

}  // namespace progtest

namespace {

using progtest::Descriptor;
using progtest::Position;
using progtest::Program;

const double kMiss = std::bit_cast<double>(0xFFFFFE0000000000ull);
bool isMiss(double x) { return x != x; }

/* Line i of journal j ("" when there is none). */
std::wstring lineOf(QOVJournal* j, int64_t i) {
    int32_t level = 0;
    const QOVChar* text = nullptr;
    int64_t len = 0;
    if (j == nullptr || j->lineAt(j, i, &level, &text, &len) != QOV_OK || text == nullptr) return {};
    return std::wstring(text, static_cast<size_t>(len));
}

/* A processor over a one-slot program with slices of Value, Exposure, NegExp and two ordinary variables. */
struct Outv : ::testing::Test {
    qovt::Kernel k;
    Program prog{k.h, 2, "Value = rf1;"};
    QovrskPrivate* q = nullptr;
    QovRsaOutV* o = nullptr;
    Position pos{};
    /* slice: 0 Value, 1 Exposure, 2 NegExp, 3 Plain, 4 NoFx, 5 HoldingAdjustment, 6 CollateralValue, 7 _adjexposure_ */
    double row[8]{};
    void make(int32_t netting = 0, int32_t fx = 1) {
        ASSERT_TRUE(prog.ok);
        q = progtest::computeFor(prog.dvx, k.h, netting);
        o = qovrsaOutvInit(prog.loader, &prog.x, q, 0, fx, nullptr);
        ASSERT_NE(o, nullptr);
        const char* names[] = {"Value", "Exposure", "NegExp", "Plain", "NoFx", "HoldingAdjustment", "CollateralValue",
                               "_adjexposure_"};
        for (int32_t i = 0; i < 8; ++i)
            ASSERT_EQ(qovrsaOutvRegisterVar(o, names[i], static_cast<int32_t>(std::strlen(names[i])), i * 8, 0, 0), 0);
        pos.holding = 3;
        std::memcpy(pos.code, "USD", 3);
        prog.bindPosition(0, &pos);
    }
    void TearDown() override {
        qovrsaOutvTerm(o);
        progtest::computeFree(q);
    }
    double process(double raw, double plain, OutvProcessArgs a = {}) {
        row[0] = raw;
        row[1] = row[2] = 0;
        row[3] = row[4] = plain;
        a.firstRow = row;
        return qovrsaOutvProcess(o, &a, 0);
    }
};

TEST_F(Outv, AVariableTakesTheSwitchesOfItsDescriptorOrOfTheNameItShortensToAndTheDefaultsOtherwise) {
    ASSERT_TRUE(prog.ok);
    prog.describe({{"Dur", 1, 0, 1, 0, 1}, {"Conv", 0, 1, 0, 1, 2}, {"Mtmw", 0, 0, 0, 0, 3}});
    prog.describe({{"User", 0, 0, 0, 1, 0}}, true);
    q = progtest::computeFor(prog.dvx, k.h, 0);
    o = qovrsaOutvInit(prog.loader, &prog.x, q, 0, 1, nullptr);
    ASSERT_NE(o, nullptr);
    struct Case {
        const char* name;
        uint8_t     flags;
    } cases[] = {
        {"Dur", OUTV_F_HOLDING | OUTV_F_FX | OUTV_F_ROLLUP1},
        {"dur", OUTV_F_HOLDING | OUTV_F_FX | OUTV_F_ROLLUP1},      /* case-blind */
        {"CONV", OUTV_F_SHORTPOS | OUTV_F_ALPOS | OUTV_F_ROLLUP2},
        {"Mtmw", OUTV_F_ROLLUP3},
        {"User", OUTV_F_ALPOS},                                    /* the user list after the project's */
        {"Dur_12", OUTV_F_HOLDING | OUTV_F_FX | OUTV_F_ROLLUP1},   /* an element of a described name */
        {"Conv_", OUTV_F_SHORTPOS | OUTV_F_ALPOS | OUTV_F_ROLLUP2}, /* a trailing underscore */
        {"Dur12", OUTV_F_DEFAULT},                                 /* digits without the underscore */
        {"Dur_x", OUTV_F_DEFAULT},
        {"Other", OUTV_F_DEFAULT},
        {"_", OUTV_F_DEFAULT},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qovrsaOutvRegisterVar(o, c.name, static_cast<int32_t>(std::strlen(c.name)), 8, 0, 0), 0);
        EXPECT_EQ(o->vars->flags, c.flags) << c.name;
    }
    /* Named variables take their slot and make no node; "_cash_" does both; a second registration moves it. */
    const int32_t before = o->varCount;
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "exposure", 8, 16, 0, 0), 0);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "Exposure", 8, 24, 1, 0), 0);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "Exposures", 9, 32, 0, 0), 0);
    EXPECT_EQ(o->named[OUTV_EXPOSURE].offset, 24);
    EXPECT_EQ(o->named[OUTV_EXPOSURE].row, 0);
    EXPECT_EQ(o->varCount, before + 1);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "_cash_", 6, 40, 0, 0), 0);
    EXPECT_EQ(o->named[OUTV_CASH].offset, 40);
    EXPECT_EQ(o->varCount, before + 2);
    EXPECT_EQ(o->order[0], o->vars);
    EXPECT_EQ(o->vars->offset, 40);
}

TEST_F(Outv, TheSliceIsWeightedSignedAndConvertedAndTheSystemVariablesFollowTheValue) {
    make();
    /* holding 3, USD at 1: Value = 3 x raw, Exposure its positive part, the ordinary ones scaled */
    EXPECT_EQ(process(2.0, 5.0), 6.0);
    EXPECT_EQ(row[0], 6.0);
    EXPECT_EQ(row[1], 6.0);
    EXPECT_EQ(row[2], 0.0);
    EXPECT_EQ(row[3], 15.0);
    EXPECT_EQ(row[7], 6.0);   /* _adjexposure_ of a non-mitigant */
    /* short and liability: both signs; a raw value of -2 makes NegExp positive */
    pos.shortPosition = 1;
    pos.alPosition = -1;
    EXPECT_EQ(process(-2.0, 5.0), -6.0);
    EXPECT_EQ(row[0], -6.0);
    EXPECT_EQ(row[1], 0.0);
    EXPECT_EQ(row[2], 6.0);
    EXPECT_EQ(row[3], 15.0);
    pos.shortPosition = kMiss;
    pos.alPosition = 0;
    /* EUR at 2 */
    std::memcpy(pos.code, "EUR", 3);
    EXPECT_EQ(process(2.0, 5.0), 6.0);
    EXPECT_EQ(row[0], 12.0);
    EXPECT_EQ(row[3], 30.0);
    /* holding missing weighs 1; holding 0 zeroes every ordinary variable, also a missing one */
    pos.holding = kMiss;
    EXPECT_EQ(process(2.0, 5.0), 2.0);
    EXPECT_EQ(row[3], 10.0);
    pos.holding = 0;
    process(2.0, kMiss);
    EXPECT_EQ(row[0], 0.0);
    EXPECT_EQ(row[3], 0.0);
    EXPECT_EQ(row[4], 0.0);
    /* a product that would overflow is left unscaled */
    pos.holding = 1e300;
    std::memcpy(pos.code, "USD", 3);
    process(1.0, 1e10);
    EXPECT_EQ(row[3], 1e10);
    /* a missing raw value: Value, Exposure, NegExp missing, the raw value out missing */
    pos.holding = 2;
    double raw = 0;
    OutvProcessArgs a{};
    a.rawValueOut = &raw;
    process(kMiss, 1.0, a);
    EXPECT_TRUE(isMiss(row[0]) && isMiss(row[1]) && isMiss(row[2]) && isMiss(raw));
    EXPECT_EQ(row[3], 2.0);
}

TEST_F(Outv, ACurrencyWithoutARateMakesTheValuesMissingAndIsNotedTenTimesForTheFirstSlotOfThePriceLines) {
    prog.describe({{"NoFx", 1, 1, 0, 1, 0}});
    make();
    std::memcpy(pos.code, "XYZ", 3);
    double spot = 0, raw = 0;
    OutvProcessArgs a{};
    a.fxSpotOut = &spot;
    a.rawValueOut = &raw;
    a.positionId = "BOND1   ";
    a.positionIdLength = 8;
    a.taskKind = TASK_PRICE_LINES;
    EXPECT_EQ(process(2.0, 5.0, a), 6.0);   /* the weighted raw value does not need the spot */
    EXPECT_TRUE(isMiss(spot));
    EXPECT_TRUE(isMiss(row[0]) && isMiss(row[1]) && isMiss(row[2]) && isMiss(row[3]));
    EXPECT_EQ(row[4], 15.0);                /* a variable without the fx switch is still scaled */
    QOVJournal* j = prog.api->compileJournal(prog.c);
    const std::wstring note = lineOf(j, 0);
    EXPECT_NE(note.find(L"'BOND1'"), std::wstring::npos) << note;
    EXPECT_NE(note.find(L"'XYZ'"), std::wstring::npos) << note;
    for (int32_t i = 0; i < 14; ++i) process(2.0, 5.0, a);
    EXPECT_EQ(lineOf(j, 9).empty(), false);
    EXPECT_EQ(lineOf(j, 10), L"");
    EXPECT_EQ(o->warnings.load(), 15);
    /* other kinds and slots are not noted; a negative rate counts as none */
    a.taskKind = TASK_PRICE_POSITION;
    std::memcpy(pos.code, "NEG", 3);
    process(2.0, 5.0, a);
    EXPECT_TRUE(isMiss(row[0]));
    EXPECT_EQ(o->warnings.load(), 15);
}

/*
** A lookup that answers as the runtime's does through the slot's FX
** record: USD is the numeraire (1, the record untouched), EUR the pair
** variable rf2, JPY its inverse, XYZ none; each call counted.
*/
RuntimeCtx gFxContext{};
int32_t gFxLookups = 0;
DvxSymbol* gPairSymbol = nullptr;
const DvxApi* gPairApi = nullptr;
RuntimeCtx* fxContext(CmpExecutor*, int32_t) { return &gFxContext; }
double pairSpot(CmpExecutor*, DvxExec* e, const char* code, uint8_t) {
    ++gFxLookups;
    FxSpotRecord& r = gFxContext.fxSpot;
    if (std::memcmp(code, "USD", 3) == 0) return 1.0;
    std::memcpy(r.requested, code, 3);
    r.lookedUp = 1;
    r.inverse = std::memcmp(code, "JPY", 3) == 0 ? 1 : 0;
    r.pair = std::memcmp(code, "XYZ", 3) == 0 ? nullptr : gPairSymbol;
    if (r.pair == nullptr) return kMiss;
    const double* pv = gPairApi->numAddress(r.pair, e);
    const double v = pv != nullptr ? *pv : kMiss;
    if (r.inverse == 0) return v;
    return v != v || std::fabs(v) < 1e-8 ? kMiss : 1.0 / v;
}

/* The program's runtime answering spots through pairSpot, its pair the variable rf2; false without rf2. */
bool usePairSpot(Program& prog) {
    gPairSymbol = prog.api->findSymbol(prog.c, "rf2", 3, nullptr);
    gPairApi = prog.api;
    prog.runtime[QRI_GETFXSPOT] = reinterpret_cast<void*>(&pairSpot);
    prog.runtime[QRI_GETRUNTIMECTX] = reinterpret_cast<void*>(&fxContext);
    return gPairSymbol != nullptr;
}

/*
** The states of one position that keep what they share have their spot
** from the pair found in the first state, read again in every state from
** the state's own market row, and give what the lookup of every state
** gives: a moving rate, a missing one, a zero one (inverted: none), a
** negative one (none); a currency without a pair is looked up each state,
** and the numeraire needs no more lookups. A second position looks its
** currency up again. The first state stores its spot, as the base case
** does where the horizons are kept, and that one lookup binds the pair.
*/
TEST_F(Outv, AKeptPairGivesTheSpotOfEveryStateAsTheLookupDoes) {
    make();
    ASSERT_TRUE(usePairSpot(prog));
    const double rates[] = {2.0, 4.0, kMiss, 0.0, -1.0, 8.0};
    double market[6][2]{};
    struct Case {
        const char* code;
        int32_t lookups; /* of the kept states */
    } cases[] = {{"EUR", 1}, {"JPY", 1}, {"USD", 1}, {"XYZ", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::memcpy(pos.code, c.code, 3);
        for (int32_t position = 0; position < 2; ++position) {
            OutvKept kept{};
            const DvxText* currency = nullptr;
            gFxLookups = 0;
            progtest::storedSpots().clear();
            for (int32_t s = 0; s < 6; ++s) {
                market[s][1] = rates[s];
                void* rows[3] = {&pos, nullptr, market[s]};
                ASSERT_EQ(prog.api->setDataVectors(prog.exec(0), rows, 3), QOV_OK);
                double keptSpot = 0, lookedUp = 0;
                OutvProcessArgs a{};
                a.fxSpotOut = &keptSpot;
                a.exec = prog.exec(0);
                a.currencyKept = &currency;
                a.kept = &kept;
                a.storeSpot = s == 0 ? 1 : 0;
                const double w = process(2.0, 5.0, a);
                const double keptValue = row[0], keptPlain = row[3];
                const int32_t before = gFxLookups;
                OutvProcessArgs b{};
                b.fxSpotOut = &lookedUp;
                EXPECT_EQ(process(2.0, 5.0, b), w);
                gFxLookups = before;
                EXPECT_EQ(std::bit_cast<uint64_t>(keptSpot), std::bit_cast<uint64_t>(lookedUp)) << "state " << s;
                EXPECT_EQ(std::bit_cast<uint64_t>(keptValue), std::bit_cast<uint64_t>(row[0])) << "state " << s;
                EXPECT_EQ(std::bit_cast<uint64_t>(keptPlain), std::bit_cast<uint64_t>(row[3])) << "state " << s;
            }
            EXPECT_EQ(gFxLookups, c.lookups);
            ASSERT_EQ(progtest::storedSpots().size(), 1u);
            EXPECT_EQ(progtest::storedSpots()[0], c.code);
        }
    }
    /* the rates themselves, as the pair gives them */
    std::memcpy(pos.code, "JPY", 3);
    OutvKept kept{};
    const DvxText* currency = nullptr;
    double spots[6]{};
    for (int32_t s = 0; s < 6; ++s) {
        void* rows[3] = {&pos, nullptr, market[s]};
        ASSERT_EQ(prog.api->setDataVectors(prog.exec(0), rows, 3), QOV_OK);
        OutvProcessArgs a{};
        a.fxSpotOut = &spots[s];
        a.exec = prog.exec(0);
        a.currencyKept = &currency;
        a.kept = &kept;
        process(2.0, 5.0, a);
    }
    EXPECT_EQ(spots[0], 0.5);
    EXPECT_EQ(spots[1], 0.25);
    EXPECT_TRUE(isMiss(spots[2]) && isMiss(spots[3]) && isMiss(spots[4]));
    EXPECT_EQ(spots[5], 0.125);
    EXPECT_EQ(row[0], 0.75);
}

/*
** The position variables' addresses kept between states follow a
** position row bound anew: positions taking turns on the slot with one
** kept record give, state by state, what processing without it gives
** (a holding, a short position, an asset/liability sign, a zero holding).
*/
TEST_F(Outv, KeptAddressesFollowAPositionRowBoundAnew) {
    make();
    Position shortOne = pos, liability = pos, none = pos;
    shortOne.holding = 5;
    shortOne.shortPosition = 1;
    liability.alPosition = -1;
    none.holding = 0;
    Position* turns[] = {&pos, &pos, &shortOne, &shortOne, &liability, &pos, &none, &none, &shortOne};
    const double want[] = {6, 6, -10, -10, -6, 6, 0, 0, -10};
    OutvKept kept{};
    for (size_t i = 0; i < std::size(turns); ++i) {
        SCOPED_TRACE(i);
        prog.bindPosition(0, turns[i]);
        const DvxText* currency = nullptr;
        OutvProcessArgs a{};
        a.exec = prog.exec(0);
        a.currencyKept = &currency;
        a.kept = &kept;
        const double w = process(2.0, 5.0, a);
        double keptRow[8];
        std::memcpy(keptRow, row, sizeof row);
        EXPECT_EQ(keptRow[0], want[i]);
        EXPECT_EQ(std::bit_cast<uint64_t>(process(2.0, 5.0)), std::bit_cast<uint64_t>(w));
        EXPECT_EQ(std::memcmp(keptRow, row, sizeof row), 0);
    }
    /* with the pair of the currency in the market row: every state binds a row of its own, the
    ** positions take turns (each new one starting as the pricing starts it) and one changes in place */
    ASSERT_TRUE(usePairSpot(prog));
    Position euro = pos, yen = pos, mitigant = pos;
    std::memcpy(euro.code, "EUR", 3);
    std::memcpy(yen.code, "JPY", 3);
    yen.shortPosition = 1;
    std::memcpy(mitigant.code, "EUR", 3);
    mitigant.collateral = 1;
    struct Turn {
        Position* position;
        bool starts;    /* a new position: the record starts as the pricing starts it */
        double holding; /* the position's holding for this turn, changed in place */
    } plan[] = {{&euro, true, 3},     {&yen, true, 3}, {&euro, true, 4}, {&euro, false, 5},
                {&mitigant, true, 2}, {&yen, true, 7}, {&yen, false, 0}};
    double market[4][2]{};
    int32_t at = 0;
    for (const Turn& turn : plan) {
        turn.position->holding = turn.holding;
        prog.bindPosition(0, turn.position);
        const DvxText* currency = nullptr;
        if (turn.starts) {
            kept.fx = OUTV_FX_UNBOUND;
            kept.pair = nullptr;
        }
        for (int32_t s = 0; s < 3; ++s, ++at) {
            SCOPED_TRACE(testing::Message() << "turn " << (&turn - plan) << " state " << s);
            double* rates = market[at % 4];
            rates[1] = 1.5 + at;
            void* rows[3] = {turn.position, nullptr, rates};
            ASSERT_EQ(prog.api->setDataVectors(prog.exec(0), rows, 3), QOV_OK);
            double keptSpot = 0, spot = 0;
            OutvProcessArgs a{};
            a.exec = prog.exec(0);
            a.currencyKept = &currency;
            a.kept = &kept;
            a.fxSpotOut = &keptSpot;
            const double w = process(2.0, 5.0, a);
            double keptRow[8];
            std::memcpy(keptRow, row, sizeof row);
            OutvProcessArgs b{};
            b.fxSpotOut = &spot;
            EXPECT_EQ(std::bit_cast<uint64_t>(process(2.0, 5.0, b)), std::bit_cast<uint64_t>(w));
            EXPECT_EQ(std::bit_cast<uint64_t>(keptSpot), std::bit_cast<uint64_t>(spot));
            EXPECT_EQ(std::memcmp(keptRow, row, sizeof row), 0);
            EXPECT_FALSE(isMiss(spot));
        }
    }
}

/*
** A position's states follow the plan its first state without a stored
** spot makes, where the method leaves the position variables, and each
** gives what the whole processing gives: the numeraire, a pair and its
** inverse over moving, missing, zero and negative rates, a currency
** without a pair (looked up each state), a zero, missing or large holding,
** a short, a liability and a mitigant position, over missing and large
** raw and ordinary values. A method that may assign a variable, or one of
** them outside the position's row, leaves the states without a plan.
*/
TEST_F(Outv, AStatesPlanGivesEveryFurtherStateWhatTheWholeProcessingGives) {
    prog.describe({{"NoFx", 1, 1, 0, 1, 0}});
    make();
    ASSERT_TRUE(usePairSpot(prog));
    const double raws[] = {2.0, -3.0, kMiss, 4.5, 1e308, 0.25};
    const double plains[] = {5.0, -1.0, 7.0, kMiss, 1e308, 0.0};
    const double rates[] = {1.5, 2.5, kMiss, 0.0, -1.0, 3.0};
    Position other{}; /* a row the position variables do not lie in */
    struct Case {
        const char* code;
        double holding, shortPosition, alPosition, collateral;
        uint32_t leaves;
        const void* row; /* the position's row as the caller gives it (null: the bound one) */
        bool planned;
    } cases[] = {
        {"USD", 3, 0, 0, 0, OUTV_LEAVES_ALL, nullptr, true},
        {"EUR", 0, 0, 0, 0, OUTV_LEAVES_ALL, nullptr, true},
        {"JPY", kMiss, 1, 0, 0, OUTV_LEAVES_ALL, nullptr, true},
        {"EUR", 1e10, 0, -1, 0, OUTV_LEAVES_ALL, nullptr, true},
        {"EUR", 2, 1, -1, 1, OUTV_LEAVES_ALL, nullptr, true},
        {"XYZ", 4, 0, 0, 0, OUTV_LEAVES_ALL, nullptr, true},
        {"EUR", 3, 0, 0, 0, OUTV_LEAVES_ALL & ~OUTV_LEAVES_HOLDING, nullptr, false},
        {"EUR", 3, 0, 0, 0, OUTV_LEAVES_ALL, &other, false},
    };
    OutvKept kept{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " holding " << c.holding << " leaves " << c.leaves);
        Position p = pos;
        std::memcpy(p.code, c.code, 3);
        p.holding = c.holding;
        p.shortPosition = c.shortPosition;
        p.alPosition = c.alPosition;
        p.collateral = c.collateral;
        prog.bindPosition(0, &p);
        /* a new position: the record starts as the pricing starts it */
        kept.fx = OUTV_FX_UNBOUND;
        kept.pair = nullptr;
        kept.plan.owner = nullptr;
        const DvxText* currency = nullptr;
        double market[2][2]{};
        for (int32_t s = 0; s < 6; ++s) {
            SCOPED_TRACE(testing::Message() << "state " << s);
            double* m = market[s % 2];
            m[1] = rates[s];
            void* rows[3] = {&p, nullptr, m};
            ASSERT_EQ(prog.api->setDataVectors(prog.exec(0), rows, 3), QOV_OK);
            double keptSpot = 0, spot = 0, keptRaw = 0, raw = 0;
            OutvProcessArgs a{};
            a.exec = prog.exec(0);
            a.currencyKept = &currency;
            a.kept = &kept;
            a.fxSpotOut = &keptSpot;
            a.rawValueOut = &keptRaw;
            a.storeSpot = s == 0 ? 1 : 0; /* the first call binds the pair and stores the spot, as the base case */
            a.positionRow = c.row != nullptr ? c.row : &p;
            a.positionRowBytes = sizeof(Position);
            a.leaves = c.leaves;
            a.stateRow = m;
            a.stateRowBytes = sizeof market[0];
            row[5] = row[6] = row[7] = 0;
            const double w = process(raws[s], plains[s], a);
            double keptRow[8];
            std::memcpy(keptRow, row, sizeof row);
            EXPECT_EQ(kept.plan.owner, c.planned && s > 0 ? o : nullptr);
            OutvProcessArgs b{};
            b.fxSpotOut = &spot;
            b.rawValueOut = &raw;
            row[5] = row[6] = row[7] = 0;
            EXPECT_EQ(std::bit_cast<uint64_t>(process(raws[s], plains[s], b)), std::bit_cast<uint64_t>(w));
            EXPECT_EQ(std::bit_cast<uint64_t>(keptSpot), std::bit_cast<uint64_t>(spot));
            EXPECT_EQ(std::bit_cast<uint64_t>(keptRaw), std::bit_cast<uint64_t>(raw));
            EXPECT_EQ(std::memcmp(keptRow, row, sizeof row), 0);
            if (!c.planned) p.holding += 1; /* what a method that assigns it could do between states */
        }
    }
}

TEST_F(Outv, NettingKeepsTheExposuresSignedAndACollateralPositionMovesItsValueToTheCollateralVariables) {
    make(1);
    process(-2.0, 1.0);
    EXPECT_EQ(row[0], -6.0);
    EXPECT_EQ(row[1], -6.0);
    EXPECT_EQ(row[2], 6.0);
    pos.collateral = 1;
    EXPECT_EQ(qovrsaOutvIsMitigantPosition(o, 0), 1);
    process(2.0, 1.0);
    EXPECT_EQ(row[0], 0.0);
    EXPECT_EQ(row[1], 0.0);
    EXPECT_EQ(row[2], 0.0);
    EXPECT_EQ(row[6], 6.0);
    pos.collateral = kMiss;
    EXPECT_EQ(qovrsaOutvIsMitigantPosition(o, 0), 0);
}

TEST_F(Outv, HoldingAdjustmentStartsAtZeroAndFollowsTheHoldingAndFurtherValuesAreScaledToo) {
    make();
    pos.holding = 100;
    double unit = 0, weight = 0, multiplier = 1.0;
    OutvProcessArgs a{};
    a.savedUnitValue = &unit;
    a.savedWeight = &weight;
    a.holdingMultiplier = &multiplier;
    a.firstPass = 1;
    process(2.0, 1.0, a);
    EXPECT_EQ(row[5], 0.0);
    EXPECT_EQ(unit, 2.0);
    EXPECT_EQ(weight, 100.0);
    pos.holding = 60;
    a.firstPass = 0;
    process(2.0, 1.0, a);
    EXPECT_EQ(row[5], 80.0);
    /* further values: factor f x h x s x l, missing elements kept */
    double further[3] = {1.0, kMiss, -2.0};
    a.further = further;
    a.furtherCount = 3;
    pos.shortPosition = 1;
    process(2.0, 1.0, a);
    EXPECT_EQ(further[0], -60.0);
    EXPECT_TRUE(isMiss(further[1]));
    EXPECT_EQ(further[2], 120.0);
    /* the spot is recorded only when asked */
    EXPECT_TRUE(progtest::storedSpots().empty());
    a.storeSpot = 1;
    process(2.0, 1.0, a);
    ASSERT_EQ(progtest::storedSpots().size(), 1u);
    EXPECT_EQ(progtest::storedSpots()[0], "USD");
}

TEST_F(Outv, RollUpWeightingByValuePlusCashOrByExposureWithItsGuards) {
    ASSERT_TRUE(prog.ok);
    prog.describe({{"ByValue", 0, 0, 0, 0, 1}, {"ByExp", 0, 0, 0, 0, 2}});
    q = progtest::computeFor(prog.dvx, k.h, 0);
    o = qovrsaOutvInit(prog.loader, &prog.x, q, 0, 0, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "Value", 5, 0, 0, 0), 0);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "Exposure", 8, 8, 0, 0), 0);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "ByValue", 7, 16, 0, 0), 0);
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "ByExp", 5, 24, 0, 0), 0);
    struct Case {
        double value, exposure, x, y, wantX, wantY;
    } cases[] = {
        {3, 4, 2, 2, 6, 8},
        {3, 4, 1e-160, 1e-160, 0, 0},
        {kMiss, kMiss, 2, 2, kMiss, kMiss},
        {2e154, 2e154, 2, 2, kMiss, kMiss},
        {3, 4, 2e154, kMiss, kMiss, kMiss},
    };
    for (const Case& c : cases) {
        double r[4] = {c.value, c.exposure, c.x, c.y};
        qovrsaOutvWeighting(o, r, nullptr, 0);
        EXPECT_TRUE(isMiss(c.wantX) ? isMiss(r[2]) : r[2] == c.wantX) << c.value << " " << c.x;
        EXPECT_TRUE(isMiss(c.wantY) ? isMiss(r[3]) : r[3] == c.wantY) << c.exposure << " " << c.y;
    }
    ASSERT_EQ(qovrsaOutvRegisterVar(o, "_cash_", 6, 32, 0, 0), 0);
    double r[5] = {3, 4, 2, 2, 1};
    qovrsaOutvWeighting(o, r, nullptr, 0);
    EXPECT_EQ(r[2], 8.0);   /* (Value + _cash_) x 2 */
    double bad[5] = {3, 4, 2, 2, kMiss};
    qovrsaOutvWeighting(o, bad, nullptr, 0);
    EXPECT_TRUE(isMiss(bad[2]));
}

TEST_F(Outv, ARunAskingForCashFlowsGetsTheCashFlowStateInsteadOfARefusal) {
    ASSERT_TRUE(prog.ok);
    q = progtest::computeFor(prog.dvx, k.h, 0);
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"outv", &j), QOV_OK);
    o = qovrsaOutvInit(prog.loader, &prog.x, q, 1, 1, j);
    ASSERT_NE(o, nullptr);
    EXPECT_NE(o->cashFlows, nullptr);
    EXPECT_TRUE(lineOf(j, 0).empty());
    j->destroy(j);
}

}  // namespace
