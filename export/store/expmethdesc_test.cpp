/*
** Method descriptions against the test kit's writer: a pricing method with
** cash-flow, reference and cast nodes and the arguments it lists, a
** computed roll-up method ('K') with its flag bytes and result length, a
** method without arguments; the empty pairs of a session without methods.
*/
#include "expstoredrv_test.h"
#include "expwriters.h"

namespace {

// Each test describes the same method twice, once as RiskMethod input for the exporter and once as
// a qovt::MethodDesc, and compares the resulting bytes. The payload is shared by the headers that
// makeMethod returns, so arguments must be added after makeMethod and the records taken before the
// next call to it.
class MethodDescTest : public StoreTest {
protected:
    RiskMethod payload{};
    RiskObjectHeader* method = nullptr;
    std::vector<RiskMethodArg*> args;

    // Resetting the payload also drops the argument chain of the method before, which lets a test
    // build several methods in a loop. An earlier header from here points to the same payload and
    // then shows the new method's contents.
    RiskObjectHeader* makeMethod(const char* name, char kind) {
        payload = RiskMethod{};
        payload.kind = kind;
        method = kit->object(RSK_TYPE_METHOD, name);
        method->payload = &payload;
        return method;
    }
    // Arguments are kept in call order, and the expected lists rely on that order. The zeroed pool
    // memory leaves next null, which ends the chain, and leaves bound and skip unset until the
    // caller fills them through the returned pointer.
    RiskMethodArg* arg(const char* name, int32_t direction, int32_t typeCode = 0, int32_t nodeKind = 0,
                       const char* cast = "") {
        auto* a = static_cast<RiskMethodArg*>(rs->pool->alloc(rs->pool, sizeof(RiskMethodArg), QOV_ALLOC_ZERO));
        a->name = text(name);
        a->direction = direction;
        a->typeCode = typeCode;
        a->nodeKind = nodeKind;
        a->castText = text(cast);
        a->descType = 'n';
        // Walking the address of each link instead of the nodes makes the empty chain no special
        // case: the first argument lands in payload.args itself.
        RiskMethodArg** link = &payload.args;
        while (*link != nullptr) link = &(*link)->next;
        *link = a;
        return a;
    }
    /* The description and the argument record of the method as the two items' bytes. */
    std::pair<std::string, std::string> records(int32_t kind) {
        open();
        ExpLeaf leaf;
        // The checks here are EXPECT because googletest's fatal ASSERT forms need a function
        // returning void, and this one returns the pair.
        EXPECT_EQ(expLeafOpen(x, ctx.projectStore, L"D", -1, &leaf), 0);
        EXPECT_EQ(write_method_info(&leaf, method, kind), 0);
        expLeafClose(&leaf);
        EXPECT_EQ(expLeafOpen(x, ctx.projectStore, L"A", -1, &leaf), 0);
        EXPECT_EQ(write_method_args(&leaf, method, kind), 0);
        expLeafClose(&leaf);
        return {item(L"D"), item(L"A")};
    }
    /* The kit's items without their leading count (description) and as they are (arguments). */
    static std::pair<std::string, std::string> kitRecords(qovt::MethodMember member, const qovt::MethodDesc& d) {
        // write_method_info writes one method's record and no count, while the kit's item opens
        // with a 4-byte count, so these bytes are cut before comparing. A test that checks a whole
        // item puts the count back itself.
        const std::string desc = bytes(qovt::writeMethods(member, {d}, 131));
        return {desc.substr(4), bytes(qovt::writeMethodArgs({d}))};
    }
};

/* Cash-flow, reference and counting cast nodes; "_CASHFLOW_", skipped and direction-less arguments left out. */
TEST_F(MethodDescTest, PricingMethod) {
    makeMethod("Bond_Price", 'P');
    payload.hidden = 1;
    payload.flags = 4;
    payload.text = text("Prices bonds");
    // With a dot in the name, the part between the dot and the cast suffix is expected as the
    // attribute: "Bond.coupon_MAT" gives COUPON. Type code 250 is expected as 1 in the node, and
    // 253 on the next argument as 2.
    arg("Bond.coupon_MAT", RSK_ARG_IN, 250, 0, "MAT");
    arg("Leg_MAT", RSK_ARG_IN, 253, 0, "MAT");
    // Node kind 6 makes this a reference node, expected with code 7 and the cast text VOL.
    arg("curve_vol", RSK_ARG_IN, 0, 6, "VOL");
    // Two arguments share node kind 10 and differ in their cast: NLAG must give a cast node with
    // code 3, while MEAN gives none and still stays in the argument list.
    arg("rate_nlag", RSK_ARG_IN | RSK_ARG_OUT, 0, 10, "NLAG");
    arg("rate_mean", RSK_ARG_IN, 0, 10, "MEAN");
    RiskVariable* cashflow = variable("_CASHFLOW_");
    // The name of the bound variable is what leaves this argument out; its own name, "cf", is an
    // ordinary one.
    arg("cf", RSK_ARG_IN)->bound = &cashflow->h;
    arg("skipped", RSK_ARG_IN)->skip = 1;
    arg("local", 0);
    arg("price", RSK_ARG_OUT);

    qovt::MethodDesc d;
    d.name = "BOND_PRICE";
    d.kind = 3;
    d.cf = {{"BOND.COUPON_MAT", "COUPON", "MAT", 1}, {"LEG_MAT", "repricing", "MAT", 2}};
    // The loop takes each node by reference so that the change reaches d: the second node's
    // attribute becomes upper case, as the exporter's record has it.
    for (auto& c : d.cf) c.attribute = c.attribute == "repricing" ? "REPRICING" : c.attribute;
    d.refs = {{"CURVE_VOL", 7, "VOL"}};
    d.casts = {{"RATE_NLAG", 3}};
    // Six of the nine arguments remain, in their order of declaration. The two numbers are read
    // and written, so the in-and-out RATE_NLAG has 1, 1 and the output PRICE has 0, 1.
    d.args = {{"BOND.COUPON_MAT", 1, 0}, {"LEG_MAT", 1, 0}, {"CURVE_VOL", 1, 0}, {"RATE_NLAG", 1, 1},
              {"RATE_MEAN", 1, 0}, {"PRICE", 0, 1}};
    d.hidden = 1;
    d.noCache = 1;
    d.text = "Prices bonds";
    EXPECT_EQ(records(EXP_MK_PRICING), kitRecords(qovt::MethodMember::PRICING, d));
}

/* A 'K' method: kind 20, no node sections, three flag bytes, the result's length code closing its arguments. */
TEST_F(MethodDescTest, ComputedRollupAndEmptyArguments) {
    // The length code's sign tells the result types apart: a numeric result without a declared
    // length is expected as -8, a character result declared as -12 as 12.
    struct Case {
        char type;
        int32_t length;
        int32_t code;
    } cases[] = {{'n', 0, -8}, {'c', -12, 12}};
    for (const Case& c : cases) {
        makeMethod("Total", 'K');
        payload.flags = 2;
        payload.moreFlag = 1;
        // The same type code and cast give a cash-flow node in a pricing method. Here d.cf stays
        // empty, which shows that the node sections depend on the method kind passed to the
        // writer.
        arg("Amount", RSK_ARG_IN, 250, 0, "MAT");
        // The output argument is not listed in d.args; it appears only through the result length
        // code.
        RiskMethodArg* result = arg("total", RSK_ARG_OUT);
        result->descType = c.type;
        result->declaredLength = c.length;
        qovt::MethodDesc d;
        d.name = "TOTAL";
        d.kind = 20;
        d.opt1 = 1;
        d.opt2 = 0;
        d.opt3 = 1;
        d.args = {{"AMOUNT", 1, 0}};
        d.resultLength = c.code;
        EXPECT_EQ(records(EXP_MK_COMPROLLUP), kitRecords(qovt::MethodMember::COMP, d)) << c.type;
    }
    makeMethod("Nothing", 'G');
    EXPECT_EQ(records(EXP_MK_MODEL).second, std::string(4, '\0')) << "only the int32 0";
}

/* Without owners every pair holds the count 0 and an empty argument item. */
TEST_F(MethodDescTest, EmptyPairs) {
    open();
    // The order of these three calls sets the order of the member names checked below, each
    // description item ahead of its argument item.
    ASSERT_EQ(exportPricingMethods(rs, x, ctx.projectStore), 0);
    ASSERT_EQ(exportRftMethods(rs, x, ctx.projectStore), 0);
    ASSERT_EQ(exportProgramMethods(rs, x, ctx.projectStore, EXP_MK_COMPUTED), 0);
    EXPECT_EQ(members(), (std::vector<std::string>{"PRICING_METHODS", "PRICING_MARGS", "RFT_METHODS", "RFT_MARGS",
                                                   "COMP_METHODS", "COMP_MARGS"}));
    EXPECT_EQ(item(L"RFT_METHODS"), std::string(4, '\0'));
    EXPECT_EQ(item(L"RFT_MARGS"), "");
}

/*
** RFT_METHODS and RFT_MARGS of the session's resolved transformations: a
** method described with kind 5, a linear transformation's short record and
** its matrix's rows read and columns read and written; another type gives
** 231 and no record, and is not counted.
*/
TEST_F(MethodDescTest, TransformationsOfTheSessionsList) {
    makeMethod("Rft1", 'T');
    method->loadState = RSK_LOAD_COMPLETE;
    arg("rate", RSK_ARG_IN | RSK_ARG_OUT);
    RiskParamMatrix pmx{};
    RiskNameEntry rows[] = {{const_cast<char*>("a"), 1}, {const_cast<char*>("bb"), 2}};
    RiskNameEntry cols[] = {{const_cast<char*>("c"), 1}};
    pmx.rows = RiskNameList{rows, 1, 2, 2, nullptr, nullptr, 0};
    pmx.columns = RiskNameList{cols, 1, 1, 1, nullptr, nullptr, 0};
    RiskObjectHeader* matrix = kit->object(21, "Pmx1");
    matrix->payload = &pmx;
    matrix->loadState = RSK_LOAD_COMPLETE;
    // The three entries cover a method, a type the export does not know, here without an object,
    // and a matrix. The unknown one stands in the middle to show that the export goes on after it.
    RiskRftEntry entries[] = {{3, method, method->name}, {9, nullptr, text("Other")}, {5, matrix, matrix->name}};
    rs->rftEntries = entries;
    rs->rftCount = 3;
    open();
    ASSERT_EQ(exportRftMethods(rs, x, ctx.projectStore), 0);
    // The entries are a local array, so the session's pointer to them is cleared before the test's
    // scope ends.
    rs->rftEntries = nullptr;
    rs->rftCount = 0;
    EXPECT_EQ(qovt::hostMessageNumbers(EXP_MSG_GROUP), std::vector<int32_t>{EXP_M_RFTTYPE});
    qovt::MethodDesc d;
    d.name = "RFT1";
    d.kind = 5;
    d.args = {{"RATE", 1, 1}};
    const auto [desc, args] = kitRecords(qovt::MethodMember::RFT, d);
    // The count is 2 for three entries. The matrix's short record has the upper-cased name with
    // its length, the code 5, two zero bytes and a zero integer.
    EXPECT_EQ(item(L"RFT_METHODS"),
              bytes(qovt::ItemWriter().i32(2)) + desc + bytes(qovt::ItemWriter().lenText("PMX1").i32(5).byte(0).byte(0).i32(0)));
    // The matrix's count of 3 is its two rows plus one column. Each name is upper-cased in a
    // 64-byte field, followed by the read and written flags: 1, 0 for rows A and BB, 1, 1 for
    // column C.
    EXPECT_EQ(item(L"RFT_MARGS"), args + bytes(qovt::ItemWriter().i32(3).fixed("A", 64).i32(1).i32(0).fixed("BB", 64).i32(1).i32(0)
                                               .fixed("C", 64).i32(1).i32(1)));
}

/* PROJECT_METHODS: distinct names over the projects (case-blind, first kept), the found method's flag and text. */
TEST_F(MethodDescTest, ProjectMethods) {
    auto chain = [&](RiskNameChain& c, std::vector<const char*> names) {
        for (const char* n : names) {
            auto* node = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
            // The name points into the node's own buffer, so a node must not be copied or moved
            // once it is filled.
            node->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(n)), node->buf};
            std::memcpy(node->buf, n, std::strlen(n));
            if (c.tail != nullptr) c.tail->next = node;
            else c.head = node;
            c.tail = node;
            ++c.count;
        }
    };
    RiskObjectHeader* p1 = project("P1");
    RiskObjectHeader* p2 = project("P2");
    chain(static_cast<RiskProject*>(p1->payload)->projectMethods, {"Setup", "Scale"});
    // "SETUP" repeats P1's "Setup" in another case, and "Missing" has no registered method, so its
    // record is expected with the name and kind alone.
    chain(static_cast<RiskProject*>(p2->payload)->projectMethods, {"SETUP", "Missing"});
    RiskMethod setup{};
    setup.hidden = 1;
    setup.text = text("Sets up");
    registered(RSK_TYPE_METHOD, "Setup", &setup);
    RiskMethod scale{};
    registered(RSK_TYPE_METHOD, "Scale", &scale);
    auto desc = [](const char* name) {
        qovt::MethodDesc d;
        d.name = name;
        d.kind = 8;
        return d;
    };
    // A null project stands for all projects and gives three names, with P1's spelling "Setup"
    // kept. With P2 alone the first spelling met is "SETUP", and that one is expected.
    struct Case {
        RiskObjectHeader* project;
        std::vector<qovt::MethodDesc> methods;
    } cases[] = {
        {nullptr, {desc("Setup"), desc("Scale"), desc("Missing")}},
        {p2, {desc("SETUP"), desc("Missing")}},
    };
    // Both spellings must find the one registered method, so its flag and text are expected in
    // either case.
    cases[0].methods[0].hidden = cases[1].methods[0].hidden = 1;
    cases[0].methods[0].text = cases[1].methods[0].text = "Sets up";
    for (const Case& c : cases) {
        open();
        ASSERT_EQ(exportProjectMethods(&ctx, rs, x, ctx.projectStore, c.project), 0);
        EXPECT_EQ(item(L"PROJECT_METHODS"), bytes(qovt::writeMethods(qovt::MethodMember::PROJECT, c.methods, 131)));
    }
}

/*
** A pricing method of two instrument types and one counterparty type is
** described once, with kind 3; a model entry's model and override methods
** once each; the methods' kind letters are left as they were.
*/
TEST_F(MethodDescTest, SharedMethodsOfTypesOnce) {
    auto methodObject = [&](const char* name, char kind) {
        auto* m = static_cast<RiskMethod*>(rs->pool->alloc(rs->pool, sizeof(RiskMethod), QOV_ALLOC_ZERO));
        m->kind = kind;
        return registered(RSK_TYPE_METHOD, name, m);
    };
    RiskObjectHeader* price = methodObject("PRICE", 'P');
    methodObject("M1", 'G');
    methodObject("OV1", 'O');
    auto instrument = [&](const char* name, const char* pricing, const char* model) {
        auto* t = static_cast<RiskInstrument*>(rs->pool->alloc(rs->pool, sizeof(RiskInstrument), QOV_ALLOC_ZERO));
        rsk_object_names(&t->h);
        rskname(rs, &t->h.name, name, static_cast<int64_t>(std::strlen(name)));
        t->h.type = RSK_TYPE_INSTRUMENT;
        t->h.loadState = RSK_LOAD_COMPLETE;
        // Action codes count from 1 and the array from 0, hence the minus one.
        RiskInstMethod& p = t->singles[RSK_INST_ACTION_PRICE - 1];
        p.inUse = 1;
        p.name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(pricing)), p.nameBuf};
        std::memcpy(p.nameBuf, pricing, std::strlen(pricing));
        if (model != nullptr) {
            auto* r = static_cast<RiskInstRole*>(rs->pool->alloc(rs->pool, sizeof(RiskInstRole), QOV_ALLOC_ZERO));
            r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(model)), r->nameBuf};
            std::memcpy(r->nameBuf, model, std::strlen(model));
            // The override name is a fixed-width field without a terminator, so it is filled with
            // blanks before the three letters are put at its front.
            std::memset(r->overrideName, ' ', sizeof r->overrideName);
            std::memcpy(r->overrideName, "OV1", 3);
            t->roles = t->rolesTail = r;
            t->roleCount = 1;
        }
        if (rs->instruments.tail != nullptr) rs->instruments.tail->next = &t->h;
        else rs->instruments.head = &t->h;
        rs->instruments.tail = &t->h;
        ++rs->instruments.count;
    };
    // "Price" and "price" differ only in case and must lead to the one method PRICE. The third
    // type names the default pricing method, which must add no record.
    instrument("BOND", "Price", "M1");
    instrument("SWAP", "price", nullptr);
    instrument("CASH", RSK_DEFAULT_PRICING_METHOD, nullptr);
    RiskCptyType cpty{};
    RiskCptyMethod scoring{};
    scoring.name = NameValue{RSK_NAME_MAX, 5, scoring.nameBuf};
    std::memcpy(scoring.nameBuf, "PRICE", 5);
    scoring.action = RSK_CPTY_ACTION_SCORING;
    RiskCptyMethod model{};
    model.name = NameValue{RSK_NAME_MAX, 2, model.nameBuf};
    std::memcpy(model.nameBuf, "M1", 2);
    std::memcpy(model.role, "DEFAULT", 7);
    // The counterparty type's two methods repeat PRICE and M1, which the instrument types already
    // use, so neither may raise a count. Both are locals linked by pointer and must outlive the
    // exports.
    cpty.methods = &scoring;
    scoring.next = &model;
    registered(26, "CORP", &cpty);

    open();
    ASSERT_EQ(exportPricingMethods(rs, x, ctx.projectStore), 0);
    ASSERT_EQ(exportModelMethods(rs, x, ctx.projectStore), 0);
    ASSERT_EQ(exportModelOverrideMethods(rs, x, ctx.projectStore), 0);
    auto desc = [](const char* name, int32_t kind) {
        qovt::MethodDesc d;
        d.name = name;
        d.kind = kind;
        return d;
    };
    using M = qovt::MethodMember;
    EXPECT_EQ(item(L"PRICING_METHODS"), bytes(qovt::writeMethods(M::PRICING, {desc("PRICE", 3)}, 131)));
    EXPECT_EQ(item(L"PRICING_MARGS"), bytes(qovt::writeMethodArgs({desc("PRICE", 3)})));
    EXPECT_EQ(item(L"MODEL_METHODS"), bytes(qovt::writeMethods(M::MODEL, {desc("M1", 17)}, 131)));
    EXPECT_EQ(item(L"MOVERRIDE_METHODS"), bytes(qovt::writeMethods(M::MOVERRIDE, {desc("OV1", 18)}, 131)));
    // One method without arguments gives a single zero integer here, whereas an export without
    // methods leaves the argument item empty.
    EXPECT_EQ(item(L"MOVERRIDE_MARGS"), std::string(4, '\0'));
    EXPECT_EQ(static_cast<RiskMethod*>(price->payload)->kind, 'P') << "kind letters keep their roles";
}

}  // namespace
