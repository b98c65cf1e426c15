/*
** Tests of the driver instrument-variable exchange: the names sent for the
** drivers a scenario table names (each once, named drivers first), every
** driver's names, and the expansion read back into the driver tables.
*/
#include "scentest.h"

namespace {

class ScenDrivers : public ScenTest {
protected:
    std::string answer;                   /* bytes the grid gives, in order */
    size_t at = 0;

    void SetUp() override {
        ScenTest::SetUp();
        ch.rec.host = this;
        ch.rec.write = [](QovGridChannel* c, const void* buf, int64_t n) -> QovStatus {
            static_cast<ScenDrivers*>(c->host)->ch.writes.emplace_back(static_cast<const char*>(buf),
                                                                         static_cast<size_t>(n));
            return QOV_OK;
        };
        ch.rec.read = [](QovGridChannel* c, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<ScenDrivers*>(c->host);
            if (self->at + static_cast<size_t>(n) > self->answer.size()) return QOVG_S_CLOSED;
            std::memcpy(buf, self->answer.data() + self->at, static_cast<size_t>(n));
            self->at += static_cast<size_t>(n);
            return QOV_OK;
        };
    }
    /* A driver with instrument variables ivs, risk factors rfs, naming uses. */
    void driver(const std::string& name, const std::vector<std::string>& ivs, const std::vector<std::string>& rfs = {},
                const std::vector<std::string>& uses = {}) {
        env.driver(name, rfs, uses);
        twvrec::DriverSpec& d = env.drivers.back();
        std::string& block = env.texts.emplace_back(sizeof(twvrec::DriverEntry) * (ivs.size() + 1), '\0');
        auto* entries = reinterpret_cast<twvrec::DriverEntry*>(block.data());
        for (size_t i = 0; i < ivs.size(); ++i) std::memcpy(entries[i].ivName, ivs[i].data(), ivs[i].size());
        d.entries = entries;
        d.ivCount = static_cast<int32_t>(ivs.size());
    }
    static Bytes& name32(Bytes& b, const std::string& n) { return b.text(n).zeros(32 - n.size()); }
    static Bytes& name33(Bytes& b, const std::string& n) { return b.text(n).zeros(33 - n.size()); }
};

TEST_F(ScenDrivers, TheNamedDriversSendTheirInstrumentVariablesOnceEach) {
    knownMarket({"V1"});
    driver("D1", {"Coupon", "Notional"}, {}, {"D2"});
    driver("D2", {"notional", "Spread"});
    driver("D3", {"Other"});
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS,V1,1\nS,D1,1\nS,d2,2\n"), 0);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    Bytes want;
    want.i32(3);
    name32(want, "notional");
    name32(want, "Spread");
    name32(want, "Coupon");
    EXPECT_EQ(ch.bytes(), want.s);
    /* the table can still be read */
    Scenario* list = nullptr;
    int32_t valid = 0, positions = 0;
    TwvScenGetPerturbs(state.get(), &list, &valid, &positions);
    EXPECT_EQ(valid, 1);
    drop(list);
}

TEST_F(ScenDrivers, ATableNamingNoDriverOrNoTableSendsZero) {
    knownMarket({"V1"});
    driver("D1", {"Coupon"});
    ASSERT_EQ(bind("scenario_name:8,_name_:8,_value_\nS,V1,1\n"), 0);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
    CloseScenAnalData(state.get(), SCEN_TABLE_ANALYSIS);
    ch.writes.clear();
    TwvSendDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(0).s);
    ch.writes.clear();
    TwvSendCompleteDriverInstvarList(state.get());
    EXPECT_EQ(ch.bytes(), Bytes{}.i32(1).text("Coupon").zeros(26).s);
}

TEST_F(ScenDrivers, TheExpansionBecomesTheDriversMembers) {
    env.var("R1");
    env.var("R2");
    env.var("R3");
    market({"R1", "R2", "R3"});
    TwvScenCreateMktVarTable(state.get());
    driver("D1", {"Coupon"}, {"R3"});
    ch.writes.clear();
    TwvSendCompleteDriverInstvarList(state.get());
    Bytes grid;
    grid.i32(2);
    name33(grid, "R1");
    name33(grid, "R2");
    answer = grid.s;
    TwvReceiveDriverExpansion(state.get());
    EXPECT_EQ(at, answer.size());
    const ScenGroupTable& d = state->scenState->drivers;
    ASSERT_EQ(d.count, 1);
    const ScenGroup* r = d.byIndex[0];
    EXPECT_EQ(std::vector<int32_t>(r->memberIndexes, r->memberIndexes + 4), (std::vector<int32_t>{4, 3, 2, -1}));
}

TEST_F(ScenDrivers, ANegativeExpansionCountEndsTheRun) {
    knownMarket({"V1"});
    driver("D1", {"Coupon"});
    TwvSendCompleteDriverInstvarList(state.get());
    answer = Bytes{}.i32(-3).s;
    EXPECT_EQ(qovt::runAsStep([&] { TwvReceiveDriverExpansion(state.get()); }), 1012);
}

}  // namespace
