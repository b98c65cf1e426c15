/*
** IVARS and INSTRUMENTS: the twelve standard records and the declared
** instrument variables in order of first use, sizes and labels; each
** instrument type's methods, model entries, folded default count with
** inherited defaults, and distinct variables; failures closing the item.
*/
#include "expwriters_test.h"

namespace {

using expt::bytes;

class InstTest : public expt::StoreTest {
protected:
    ExportContext ctx{};
    void SetUp() override {
        StoreTest::SetUp();
        QOVPoolParams pp{};
        ctx.pool = k.h->qovPoolCreate(k.h, &pp, L"inst test", nullptr);
        ctx.session = rs;
    }
    void TearDown() override {
        ctx.pool->destroy(ctx.pool);
        StoreTest::TearDown();
    }
    /* An instrument type of the session's list with its declared variables. */
    RiskInstrument* type(const std::string& usn, const std::vector<std::string>& vars = {}) {
        auto* t = reinterpret_cast<RiskInstrument*>(
            listed(sizeof(RiskInstrument), RSK_TYPE_INSTRUMENT, usn, &rs->instruments));
        t->mcReps = 2;
        for (const std::string& v : vars) {
            const NameValue n = name(v);
            EXPECT_EQ(rskclsv(rs, t, &n), 0);
        }
        return t;
    }
    void method(RiskInstrument* t, int32_t action, const std::string& m) {
        const NameValue n = name(m);
        ASSERT_EQ(rskactd(rs, t, action, &n, 0, nullptr), 0);
    }
    void numeric(RiskInstrument* t, const std::string& var, double v) {
        const NameValue n = name(var);
        ASSERT_EQ(rskdflt(rs, t, &n, nullptr, 0, 1, v), 0);
    }
    void text(RiskInstrument* t, const std::string& var, const std::string& v) {
        const NameValue n = name(var);
        ASSERT_EQ(rskdflt(rs, t, &n, v.data(), static_cast<int64_t>(v.size()), 2, 0), 0);
    }
    void parent(RiskInstrument* t, const std::string& super) {
        std::memcpy(t->superBuf, super.data(), super.size());
        t->superName = NameValue{RSK_NAME_MAX, static_cast<int64_t>(super.size()), t->superBuf};
    }
    /* The twelve standard records as the loader's test writer makes them. */
    static std::vector<qovt::InstVarDesc> standard() {
        std::vector<qovt::InstVarDesc> out;
        for (int32_t pos : {1, 2, 7, 17, 5, 6, 10, 15, 16, 12, 11, 9}) {
            const RiskStdInstVar& v = kRiskStdInstVars[pos - 1];
            out.push_back({v.name, v.dataType, v.length, v.label});
        }
        return out;
    }
};

/* Without declared instrument variables: 12 and the standard records; risk factors and output variables are no instrument variables. */
TEST_F(InstTest, StandardVariablesAlone) {
    variable("Rate", 2);
    variable("Result", 7);
    ASSERT_EQ(exportInstVars(&ctx, rs, &x, root), 0);
    EXPECT_EQ(wrap.openItems, 0);
    const std::string got = item({L"IVARS"});
    EXPECT_EQ(got.substr(0, 4), bytes(qovt::ItemWriter().i32(12)));
    EXPECT_EQ(got, bytes(qovt::writeInstVars(standard())));
}

/*
** Declared variables in the order instrument types first name them, each
** once, then the unnamed ones in declaration order; sizes 200, 12 and 0;
** a label when the variable has one.
*/
TEST_F(InstTest, DeclaredVariablesInOrderOfFirstUse) {
    RiskVariable* a = variable("Amount", 1, 2);
    a->valueLength = 200;
    a->h.props.label = name("Face amount");
    variable("Flows", 1, 60)->valueLength = 12;
    variable("Coupon", 1, 1);
    variable("Spare", 1, 1);
    variable("Out", 7, 1);
    type("Bond", {"coupon", "AMOUNT"});
    type("Swap", {"Amount", "Flows", "Unknown"});
    ASSERT_EQ(exportInstVars(&ctx, rs, &x, root), 0);
    std::vector<qovt::InstVarDesc> want = standard();
    want.push_back({"Coupon", 1, 0, ""});
    want.push_back({"Amount", 2, 200, "Face amount"});
    want.push_back({"Flows", 60, 12, ""});
    want.push_back({"Spare", 1, 0, ""});
    std::string bytesWant = bytes(qovt::writeInstVars(want));
    std::memcpy(bytesWant.data(), bytes(qovt::ItemWriter().i32(16)).data(), 4);
    EXPECT_EQ(item({L"IVARS"}), bytesWant);
}

/*
** Character position variables (kinds 2 and 10 of a character data type)
** are instrument variables; one named as a standard variable (any case) is
** that one and is not written twice; a character kind of numeric data type
** is not one.
*/
TEST_F(InstTest, CharacterPositionVariablesAreInstrumentVariables) {
    variable("Underlying", 2, 2)->valueLength = 8;
    variable("Sector", 10, 10)->valueLength = 20;
    variable("CURRENCY", 2, 2)->valueLength = 3;
    variable("Rate", 2, 1);
    variable("Spread", 10, 1);
    type("Option", {"Underlying", "Currency"});
    ASSERT_EQ(exportInstVars(&ctx, rs, &x, root), 0);
    std::vector<qovt::InstVarDesc> want = standard();
    want.push_back({"Underlying", 2, 8, ""});
    want.push_back({"Sector", 10, 20, ""});
    std::string bytesWant = bytes(qovt::writeInstVars(want));
    std::memcpy(bytesWant.data(), bytes(qovt::ItemWriter().i32(14)).data(), 4);
    EXPECT_EQ(item({L"IVARS"}), bytesWant);
}

/* No item (130); a failed write (115 once): result 1, the item closed once. */
TEST_F(InstTest, InstVarFailures) {
    variable("Coupon", 1, 1);
    type("Bond", {"Coupon"});
    wrap.failOpen = L"IVARS";
    EXPECT_EQ(exportInstVars(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_ITEMNOTOPEN});
    wrap.failOpen.clear();
    /* The count, a standard record, the declared record. */
    expectWriteFailures([&] { return exportInstVars(&ctx, rs, &x, root); }, {1, 5, 62}, {EXP_M_WRITE});
}

/*
** Pricing and post-load names (the built-in valuation as "_QUAD_VALUE_",
** never flagged), model entries with blank fields as length 0, the folded
** default count (-1111111111, -3), Monte Carlo settings and distinct
** variables.
*/
TEST_F(InstTest, TypesWithTheirMethodsAndFoldedCounts) {
    variable("Notional", 1, 1);
    variable("Ccy", 1, 2)->valueLength = 3;
    RiskInstrument* quad = type("Quad", {"Notional"});
    quad->valRecord1 = 1;
    RiskInstrument* flagged = type("Flagged");
    method(flagged, RSK_INST_ACTION_PRICE, "PriceIt");
    method(flagged, RSK_INST_ACTION_POSTLOAD, "Fixup");
    flagged->valRecord1 = 1;
    flagged->mcType = 1;
    flagged->mcReps = 50;
    RiskRoleData role{};
    std::memset(&role, ' ', sizeof role);
    std::memcpy(role.role, "RATE", 4);
    role.overrideValue = 0.5;
    const NameValue model = name("RateModel");
    ASSERT_EQ(rskactd(rs, flagged, 10, &model, 0, &role), 0);
    RiskInstrument* three = type("Three", {"Notional", "Ccy"});
    method(three, RSK_INST_ACTION_PRICE, "P3");
    three->valRecord1 = 1;
    numeric(three, "Notional", 100);
    text(three, "Ccy", "EUR");
    numeric(three, "Other", 7);
    /* A variable the list holds twice is written once. */
    auto* dup = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
    *dup = *three->vars;
    dup->name.text = dup->buf;
    dup->next = nullptr;
    std::memcpy(dup->buf, "notional", 8);
    three->varsTail->next = dup;
    ++three->varCount;
    ASSERT_EQ(exportInstruments(&ctx, rs, &x, root), 0);
    EXPECT_EQ(wrap.openItems, 0);

    qovt::InstTypeDesc q{"Quad", "_QUAD_VALUE_", "", {}, 0, 2, {}, false, {"Notional"}};
    qovt::InstTypeDesc f{"Flagged", "PriceIt", "Fixup", {{"RateModel", "RATE", "", "", 0.5, "", ""}}, 1, 50, {},
                         true, {}};
    qovt::InstTypeDesc t{"Three", "P3", "", {}, 0, 2,
                         {{"Notional", 0, 1, 100, ""}, {"Ccy", 3, 2, 0, "EUR"}, {"Other", 0, 1, 7, ""}}, true,
                         {"Notional", "Ccy"}};
    EXPECT_EQ(item({L"INSTRUMENTS"}), bytes(qovt::writeInstruments({q, f, t}, EXP_STORE_VERSION)));
}

/* A child's own default wins over its parent's and grandparent's; the grandparent's own comes last. */
TEST_F(InstTest, DefaultsInheritedFromParentAndGrandparent) {
    RiskInstrument* grand = type("Grand");
    numeric(grand, "X", 1);
    numeric(grand, "Z", 3);
    RiskInstrument* mid = type("Parent");
    parent(mid, "GRAND");
    numeric(mid, "Y", 2);
    numeric(mid, "X", 20);
    RiskInstrument* child = type("Child");
    parent(child, "Parent");
    numeric(child, "X", 300);
    /* An inheritance loop ends at the type met before. */
    RiskInstrument* loopA = type("LoopA");
    RiskInstrument* loopB = type("LoopB");
    parent(loopA, "LOOPB");
    parent(loopB, "LOOPA");
    numeric(loopB, "W", 5);
    ASSERT_EQ(exportInstruments(&ctx, rs, &x, root), 0);
    auto plain = [](const std::string& n, std::vector<qovt::DefaultDesc> d) {
        return qovt::InstTypeDesc{n, "_QUAD_VALUE_", "", {}, 0, 2, d, false, {}};
    };
    const std::string want = bytes(qovt::writeInstruments(
        {plain("Grand", {{"X", 0, 1, 1, ""}, {"Z", 0, 1, 3, ""}}),
         plain("Parent", {{"Y", 0, 1, 2, ""}, {"X", 0, 1, 20, ""}, {"Z", 0, 1, 3, ""}}),
         plain("Child", {{"X", 0, 1, 300, ""}, {"Y", 0, 1, 2, ""}, {"Z", 0, 1, 3, ""}}),
         plain("LoopA", {{"W", 0, 1, 5, ""}}), plain("LoopB", {{"W", 0, 1, 5, ""}})},
        EXP_STORE_VERSION));
    EXPECT_EQ(item({L"INSTRUMENTS"}), want);
}

/* No item (130); a failed write (115 once) and the item closed once. */
TEST_F(InstTest, InstrumentFailures) {
    RiskInstrument* t = type("Bond", {"A"});
    numeric(t, "A", 1);
    wrap.failOpen = L"INSTRUMENTS";
    EXPECT_EQ(exportInstruments(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_ITEMNOTOPEN});
    wrap.failOpen.clear();
    /* The count, the name, a default record, the variable count, its name. */
    expectWriteFailures([&] { return exportInstruments(&ctx, rs, &x, root); }, {1, 2, 11, 15, 16}, {EXP_M_WRITE});
}

}  // namespace
