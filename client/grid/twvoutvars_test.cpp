/*
** Tests of the output-variable descriptions and the data-set write
** requests as golden bytes on a recording channel: no variables, marked
** names (also without memory for their block), cumulative definitions,
** computed columns, requests with their write options, legs without a
** CASHFLOW table, the empty form; and the base-case pool release.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "skmem.h"

namespace {

constexpr int32_t kGroup = 975;

/* One name-info record of an output variable: name, kind 0, width 0, attributes 0 0 type 0, no text. */
void var(Bytes& b, const std::string& name, int32_t type) {
    b.raw(name.data(), name.size()).zeros(32 - name.size()).zeros(1);
    b.i32(0).i32(0).i32(0).i32(type).i32(0).i32(0);
}

bool hasMessage(int32_t number) {
    for (int32_t n : qovt::hostMessageNumbers(kGroup))
        if (n == number) return true;
    return false;
}

/* The arrays of an output-variable set of a few variables (names, type words, cumulative definitions, array marks). */
struct SetArrays {
    std::vector<std::string> names;
    std::vector<char*> strings;
    std::vector<int32_t> lengths;
    std::vector<uint32_t> types;
    std::vector<TwvCumulDef*> cumul;
    std::vector<uint8_t> marks;
    SetArrays(std::vector<std::string> n, std::vector<uint32_t> t, std::vector<TwvCumulDef*> c,
              std::vector<uint8_t> m)
        : names(std::move(n)), types(std::move(t)), cumul(std::move(c)), marks(std::move(m)) {
        for (std::string& name : names) {
            strings.push_back(name.data());
            lengths.push_back(static_cast<int32_t>(name.size()));
        }
    }
    void into(TwvOutVarSet& set, int32_t count) {
        set.outVarCount = count;
        set.outVarStrings = strings.data();
        set.outVarLengths = lengths.data();
        set.outVarTypes = types.data();
        set.outVarCumul = cumul.data();
        set.isArray = marks.data();
    }
};

using OutVarsTest = RecordedGridTest;

TEST_F(OutVarsTest, DescriptionBlocksAsGoldenBytes) {
    TwvCumulDef cum{};
    std::strcpy(cum.target, "FIRST");
    std::strcpy(cum.source, "SECOND");
    std::strcpy(cum.discount, "THIRD");
    cum.kind = 'Y';
    cum.numHorizons = 7;
    cum.compounding = 1;
    cum.optimize = 2;
    SetArrays vars({"VALUE", "CUMVAL"}, {1, 2}, {nullptr, &cum}, {0, 0});
    SetArrays three({"VALUE", "GRP", "ALLCUM"}, {0, 0, 0}, {nullptr, nullptr, nullptr}, {0, 1, 1});
    NameInfo col{};
    std::strcpy(col.name, "COMP1");
    col.kind = 1;
    col.attr[0] = 8;
    uint8_t colByte = 0x5A;
    TwvRunItems& it = state->gridClient.items;

    /* no variables, no computed columns: two zero counts and nothing else */
    ch.writes.clear();
    EXPECT_EQ(sendOutvarDescs(state.get()), 0);
    EXPECT_EQ(ch.bytes(), Bytes().i32(0).i32(0).s);

    vars.into(state->outVars, 2);
    const auto cumBytes = [&](Bytes& b) {
        b.raw(cum.target, 33).raw(cum.source, 33).raw(cum.discount, 33).raw(&cum.kind, 1).i32(7);
        b.raw(&cum.compounding, 1).raw(&cum.optimize, 1);
    };

    /* a method-level set of the run's count: M is 0 whatever the marks say */
    three.into(state->methodOutVars, 2);
    ch.writes.clear();
    sendOutvarDescs(state.get());
    Bytes same;
    same.i32(2);
    var(same, "VALUE", 1);
    var(same, "CUMVAL", 2);
    same.i32(0).i32(1);
    cumBytes(same);
    same.i32(0);
    EXPECT_EQ(ch.bytes(), same.s);

    /* marked names in 33-byte slots, then the computed columns; the same bytes without memory for the block */
    three.into(state->methodOutVars, 3);
    it.computedCount = 1;
    it.computedInfo = &col;
    it.computedBytes = &colByte;
    it.computedFirstGroup = 1;
    Bytes marked;
    marked.i32(2);
    var(marked, "VALUE", 1);
    var(marked, "CUMVAL", 2);
    marked.i32(2);
    marked.raw("GRP", 3).zeros(30).raw("ALLCUM", 6).zeros(27).i32(1);
    cumBytes(marked);
    marked.i32(1).raw("COMP1", 5).zeros(27).raw("\x01", 1).i32(8).i32(0).i32(0).i32(0).i32(0).i32(0);
    marked.raw(&colByte, 1).i32(1);
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory);
        state->procPool = memory ? pool : nullptr;
        ch.writes.clear();
        EXPECT_EQ(sendOutvarDescs(state.get()), 0);
        EXPECT_EQ(ch.bytes(), marked.s);
    }
    state->procPool = pool;
    it = TwvRunItems{};
    state->outVars = TwvOutVarSet{};
    state->methodOutVars = TwvOutVarSet{};
}

TEST_F(OutVarsTest, WriteRequestsWithTheirOptionsAndTheEmptyForm) {
    TwvGridClient& g = state->gridClient;
    const double missing = skmissv_struct[SKMISS_STANDARD];
    int dummy = 0;

    /* none of the eight tables open: the empty list and the empty options, both dates missing */
    ch.writes.clear();
    sendDSWriteRequests(state.get());
    EXPECT_EQ(ch.bytes(), Bytes().i32(0).i32(0).i32(0).i32(0).f64(missing).f64(missing).i32(0).i32(0).i32(0).s);

    /* ALLPRICE grid-written, INSTVALS in its mode, SCENTRANS back to the client */
    g.outputs[3] = {&dummy, 1, {}};
    g.outputs[0] = {&dummy, 0, {}};
    g.instValsMode = 1;
    g.outputs[5] = {&dummy, 0, {}};
    int32_t selection[2] = {3, 1};
    state->classVars.selection = selection;
    state->classVars.selectedCount = 2;
    /* the OUTPUT statement's horizon list goes out, not the ALLPRICE= one of the options block */
    double hz[1] = {2.5};
    const double allPrice[2] = {-1, 7};
    state->outputOptions.horizons = hz;
    state->outputOptions.horizonCount = 1;
    g.items.horizonIndexes = allPrice;
    g.items.horizonIndexCount = 2;
    char leg1[] = "FIXED";
    char* legs[1] = {leg1};
    int32_t cfh[2] = {1, 4};
    TwvCashflowOptions& cf = g.items.cashflow;
    cf.legs = legs;
    cf.legCount = 1;
    cf.startDate = 100.0;
    cf.endDate = 200.0;
    cf.scenarioName = "BASE";
    cf.horizons = cfh;
    cf.horizonCount = 2;
    cf.baseCase = 1;
    Bytes head;
    head.i32(3);
    head.i32(1).i32(TWV_DS_ALLPRICE).i32(0).i32(0).i32(1);
    head.i32(1).i32(TWV_DS_INSTVALS).i32(0).i32(0).i32(1);
    head.i32(2).i32(TWV_DS_SCENTRANS).i32(0).i32(0).i32(1);
    head.i32(2).i32(3).i32(1).i32(1).f64(2.5);
    /* legs without a CASHFLOW table: count 0 and note 2560 */
    Bytes noLegs = head;
    noLegs.i32(0).f64(100.0).f64(200.0).i32(4).raw("BASE", 4).i32(2).i32(1).i32(4).i32(1);
    qovt::clearHostRecords();
    ch.writes.clear();
    sendDSWriteRequests(state.get());
    EXPECT_EQ(ch.bytes(), noLegs.s);
    EXPECT_TRUE(hasMessage(2560));

    g.outputs[1] = {&dummy, 1, {}};
    Bytes withLegs;
    withLegs.i32(4);
    withLegs.i32(1).i32(TWV_DS_ALLPRICE).i32(0).i32(0).i32(1);
    withLegs.i32(1).i32(TWV_DS_INSTVALS).i32(0).i32(0).i32(1);
    withLegs.i32(1).i32(TWV_DS_CASHFLOW).i32(0).i32(0).i32(1);
    withLegs.i32(2).i32(TWV_DS_SCENTRANS).i32(0).i32(0).i32(1);
    withLegs.i32(2).i32(3).i32(1).i32(1).f64(2.5);
    withLegs.i32(1).i32(5).raw("FIXED", 5).f64(100.0).f64(200.0).i32(4).raw("BASE", 4).i32(2).i32(1).i32(4).i32(1);
    qovt::clearHostRecords();
    ch.writes.clear();
    sendDSWriteRequests(state.get());
    EXPECT_EQ(ch.bytes(), withLegs.s);
    EXPECT_FALSE(hasMessage(2560));

    g = TwvGridClient{};
    state->classVars.selection = nullptr;
    state->classVars.selectedCount = 0;
    state->outputOptions.horizons = nullptr;
    state->outputOptions.horizonCount = 0;
}

TEST_F(OutVarsTest, BaseCasePoolIsDestroyedOnceAndThePointersCleared) {
    TwvRunItems& it = state->gridClient.items;
    int row = 0;
    it.baseCaseRow = &row;
    EXPECT_EQ(FreeMarketData(state.get()), 0);
    EXPECT_EQ(it.baseCaseRow, nullptr);

    QOVPoolParams pp{};
    QOVPool* base = k.h->qovPoolCreate(k.h, &pp, L"BaseCasePool", nullptr);
    ASSERT_NE(base, nullptr);
    it.baseCasePool = base;
    it.baseCaseRow = base->alloc(base, 64, 0);
    ASSERT_NE(it.baseCaseRow, nullptr);
    EXPECT_EQ(FreeMarketData(state.get()), 0);
    EXPECT_EQ(it.baseCasePool, nullptr);
    EXPECT_EQ(it.baseCaseRow, nullptr);
    EXPECT_EQ(FreeMarketData(state.get()), 0);
}

}  // namespace
