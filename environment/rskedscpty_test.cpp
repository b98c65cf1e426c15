/*
** Tests of the counterparty, mitigation and portfolio kinds: built in the
** engine, written with their item kinds, loaded in a fresh risk session
** field by field; stored table references, action codes, parents, the
** statuses of failed child rows, rows of older or other writers, output
** libraries followed through their keys and the inputs of portfolios.
*/
#include "rskeds.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

// Drives a store-and-load cycle: helpers build objects through the engine's calls, write() puts
// them into numbered tables, and column() compares raw bytes at fixed offsets. Each test that
// writes rows calls fresh() before it loads them, so whatever a load depends on, such as session
// variables, contexts or library assignments, has to be set up again after that call. Where a row
// must differ from what the engine writes, patch() edits the stored bytes before fresh(). Loaded
// objects are fetched by upper-case key, while the user's spelling survives in other columns.
// Where the status of a single row matters, the loader is run through loadRow() or called
// directly.
class PartyKinds : public RiskEnvTest {
protected:
    PartyKinds() : RiskEnvTest("CPTYLIB") {}

    // Takes exactly 32 bytes, since these fields carry no terminator, and drops the trailing
    // blanks. An all-blank field gives an empty string: find_last_not_of returns npos, and npos +
    // 1 wraps to 0.
    static std::string fixed(const char* p) {
        std::string s(p, 32);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // The result is checked with EXPECT because gtest's ASSERT macros need a function returning
    // void. A null type is passed on as a null pointer, so "no type name" stays distinct from an
    // empty one. The mapping flag decides whether the object owns a map at all, even before any
    // item is added.
    RiskObjectHeader* cptyData(const char* name, const char* table, int32_t mapping, const char* type = nullptr) {
        RiskObjectHeader* o = object(RSK_TYPE_CPTY_DATA, 29, name);
        NameValue tb = nv(table), ty = nv(type != nullptr ? type : "");
        EXPECT_EQ(rskcptydatasetd(rs, &o->payload, &o->usn, nullptr, nullptr, type != nullptr ? &ty : nullptr, &tb, mapping,
                                  &env), 0);
        return o;
    }
    // A null cls builds a type without a class. The class reference points into a local buffer,
    // which holds at most 31 characters and is gone once this helper returns.
    RiskCptyType* cptyType(RiskObjectHeader* o, const char* cls, int32_t mc) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", cls != nullptr ? cls : "");
        RiskClassRef c{};
        c.text = buf;
        c.length = static_cast<int64_t>(std::strlen(buf));
        NameValue model = nv("MERTON"), fn = nv("PD_CALC");
        EXPECT_EQ(rskcptytyped(rs, &o->payload, &o->usn, nullptr, nullptr, cls != nullptr ? &c : nullptr, &model, &fn, &env,
                               mc), 0);
        return static_cast<RiskCptyType*>(o->payload);
    }
    // The action number goes in as an argument of its own; m.action stays 0. A failed ASSERT here
    // leaves only this helper, so the calling test runs on.
    void action(RiskCptyType* c, const char* name, int32_t number, const char* from) {
        RiskCptyMethod m{};
        m.name = nv(name);
        // The blanks have to go in before the texts: the copies below write no terminator and no
        // padding, so "OBLIGOR" fills 7 bytes and relies on the other 25 being blank already.
        for (char* f : {m.role, m.from, m.to, m.overrideName, m.tmxName}) std::memset(f, ' ', 32);
        std::memcpy(m.role, "OBLIGOR", 7);
        std::memcpy(m.from, from, std::strlen(from));
        std::memcpy(m.to, "DEFAULT", 7);
        m.overrideValue = 0.25;
        std::memcpy(m.overrideName, "OVR", 3);
        std::memcpy(m.tmxName, "RATINGS", 7);
        ASSERT_EQ(rskcptytypeactd(rs, c, number, &m, nullptr, m.role), 0);
    }
    // Lists the symbols first, marked "sym:", and the plain names after them. The order in the
    // result is therefore by list and not by when a variable was added, and the prefix shows which
    // list a variable went to.
    static std::vector<std::string> vars(const RiskTypeVars& v) {
        std::vector<std::string> out;
        for (const RiskSymListEntry* e = rsksymGetList(&v.symbols); e != nullptr; e = e->next)
            out.push_back("sym:" + text(e->name.text, e->name.length));
        for (const RiskNameNode* n = v.names; n != nullptr; n = n->next) out.push_back(text(n->name.text, n->name.length));
        return out;
    }
    // A missing map and an empty one both give an empty vector, so a test that must tell them
    // apart checks d->map itself.
    static std::vector<std::string> maps(const RiskCptyData* d) {
        std::vector<std::string> out;
        for (const RiskDataMapItem* m = d->map != nullptr ? d->map->head : nullptr; m != nullptr; m = m->next)
            out.push_back(text(m->name.text, m->name.length) + "=" + text(m->column, m->columnLen));
        return out;
    }
    /* A variable of that name known to the session, so that types list it as a symbol. */
    void sessionVariable(const char* name) {
        NameValue n = nv(name);
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &n, kit->object(12, name)), 0);
    }
};

// Four objects cover the ways a table name is split into library and member, and the difference
// between a filled map, an empty map and none. The stored columns are checked first, so a write
// error is not mistaken for a load error.
TEST_F(PartyKinds, CounterpartyDataStoresItsTableReferenceAndItsMappings) {
    RiskObjectHeader* mapped = cptyData("Obligors", "CPTYLIB.OBLIGORS", 1, "Corporate");
    auto* d = static_cast<RiskCptyData*>(mapped->payload);
    NameValue i1 = nv("rating"), c1 = nv("RTG"), i2 = nv("Sector"), c2 = nv("SIC_CODE");
    ASSERT_EQ(rskcptydatasetv(rs, d, &i1, &c1), 0);
    ASSERT_EQ(rskcptydatasetv(rs, d, &i2, &c2), 0);
    RiskObjectHeader* bare = cptyData("Bare", "justamember", 0);              /* no map: one deletion row */
    RiskObjectHeader* empty = cptyData("Empty", "CPTYLIB.ROWS", 1);           /* an empty map: no item row */
    RiskObjectHeader* cut = cptyData("Cut", "ALONGLIBREF.ROWS", 1);
    write(29, {mapped, bare, empty, cut});
    // A name without a dot goes to WORK, and a library part longer than eight characters is cut:
    // ALONGLIBREF is stored as ALONGLIB. The member keeps its spelling, as justamember shows.
    EXPECT_EQ(column(29, 914, 8), (std::vector<std::string>{"CPTYLIB", "WORK", "CPTYLIB", "ALONGLIB"}));
    EXPECT_EQ(column(29, 882, 32), (std::vector<std::string>{"OBLIGORS", "justamember", "ROWS", "ROWS"}));
    // Three rows for four objects: two items from the first, one "D" row from the object without a
    // map, and nothing from the two whose maps are empty.
    EXPECT_EQ(column(30, 32, 32), (std::vector<std::string>{"RATING", "SECTOR", "D"}));
    EXPECT_EQ(column(30, 81, 32), (std::vector<std::string>{"RTG", "SIC_CODE", "D"}));
    fresh();
    RiskSymTable* t = load(RSK_TYPE_CPTY_DATA);
    auto* got = static_cast<RiskCptyData*>(get(t, "OBLIGORS")->payload);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(text(got->table, got->tableLen), "CPTYLIB.OBLIGORS");
    EXPECT_EQ(text(got->typeName.text, got->typeName.length), "Corporate");
    EXPECT_EQ(got->mappingUsed, 1);
    EXPECT_EQ(maps(got), (std::vector<std::string>{"RATING=RTG", "SECTOR=SIC_CODE"}));
    auto* b = static_cast<RiskCptyData*>(get(t, "BARE")->payload);
    EXPECT_EQ(text(b->table, b->tableLen), "WORK.justamember");
    // No type was given, and the load leaves a null text instead of a pointer to an empty string.
    EXPECT_EQ(b->typeName.text, nullptr);
    EXPECT_EQ(b->map, nullptr);
    auto* e = static_cast<RiskCptyData*>(get(t, "EMPTY")->payload);
    // No item row was written for this object, so the map cannot have come from one; it must exist
    // with a count of 0, unlike the null map of BARE.
    ASSERT_NE(e->map, nullptr);
    EXPECT_EQ(e->map->count, 0);
}

// Uses two types, a full one and a nearly empty child, so that each optional part is seen both
// present and absent after the load.
TEST_F(PartyKinds, CounterpartyTypesRoundTripTheirVariablesActionsAndParents) {
    // Only PD is known to the session. That is why "pd" below becomes a symbol, matched without
    // regard to case, while "lgd" stays a plain name.
    sessionVariable("PD");
    RiskObjectHeader* loans = object(RSK_TYPE_CPTY_TYPE, 27, "Loans");
    RiskCptyType* c = cptyType(loans, "Retail", 1);
    // Copies the full 32 bytes, padding included, because the field is a fixed-width one without a
    // terminator.
    std::memcpy(c->modelGroup, "GROUP_A                         ", 32);
    NameValue pd = nv("pd"), lgd = nv("lgd");
    ASSERT_EQ(rskcptytypev(rs, c, &pd), 0);
    ASSERT_EQ(rskcptytypev(rs, c, &lgd), 0);
    ASSERT_EQ(vars(c->vars), (std::vector<std::string>{"sym:pd", "lgd"}));
    action(c, "migrate", 7, "AAA");
    action(c, "Default", 12, "BBB");
    RiskObjectHeader* sub = object(RSK_TYPE_CPTY_TYPE, 27, "SubLoans");
    RiskCptyType* sc = cptyType(sub, nullptr, 0);
    NameValue parent = nv("Loans");
    ASSERT_EQ(rskcptytypea(rs, &parent, sc), 0);
    write(27, {loans, sub});
    EXPECT_EQ(column(27, 977, 3), (std::vector<std::string>{"MC1", "MC0"}));
    EXPECT_EQ(column(27, 945, 32), (std::vector<std::string>{"", "Loans"}));
    // The code is the letter A followed by the number, so 7 gives "A7" and 12 gives "A12", which
    // fills all three bytes. The child has no actions and adds the single "D" row.
    EXPECT_EQ(column(116, 81, 3), (std::vector<std::string>{"A7", "A12", "D"}));
    fresh();
    // Without this second call the fresh session would not know PD, and the "sym:PD" expected
    // below could not appear.
    sessionVariable("PD");
    RiskSymTable* t = load(RSK_TYPE_CPTY_TYPE);
    RiskObjectHeader* lo = get(t, "LOANS");
    auto* g = static_cast<RiskCptyType*>(lo->payload);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(text(g->cls->text, g->cls->length), "Retail");
    // Reads the byte just past the length: the loaded class text must also be usable as a C
    // string.
    EXPECT_EQ(g->cls->text[g->cls->length], '\0');
    EXPECT_EQ(text(g->model.text, g->model.length), "MERTON");
    EXPECT_EQ(text(g->function.text, g->function.length), "PD_CALC");
    EXPECT_EQ(g->mcType, 1);
    EXPECT_EQ(fixed(g->modelGroup), "GROUP_A");
    // Variable names come back in upper case, unlike the class, model and function names, which
    // keep their spelling.
    EXPECT_EQ(vars(g->vars), (std::vector<std::string>{"sym:PD", "LGD"}));
    EXPECT_EQ(g->complete, 1);
    EXPECT_EQ(g->parent, nullptr);
    ASSERT_EQ(g->methodCount, 2);
    const RiskCptyMethod* m = g->methods;
    EXPECT_EQ(text(m->name.text, m->name.length), "MIGRATE");
    EXPECT_EQ(m->action, 7);
    // The list keeps the order in which the actions were added, so 7 comes before 12.
    EXPECT_EQ(m->next->action, 12);
    EXPECT_EQ(fixed(m->role), "OBLIGOR");
    EXPECT_EQ(fixed(m->from), "AAA");
    EXPECT_EQ(fixed(m->next->from), "BBB");
    EXPECT_EQ(fixed(m->to), "DEFAULT");
    EXPECT_EQ(m->overrideValue, 0.25);
    EXPECT_EQ(fixed(m->overrideName), "OVR");
    EXPECT_EQ(fixed(m->tmxName), "RATINGS");
    auto* s2 = static_cast<RiskCptyType*>(get(t, "SUBLOANS")->payload);
    ASSERT_NE(s2, nullptr);
    // The parent is the header of the other type, not its payload, so the comparison is with lo
    // and not with g.
    EXPECT_EQ(s2->parent, lo);
    EXPECT_EQ(s2->mcType, 0);
    EXPECT_EQ(s2->cls, nullptr);
    EXPECT_EQ(vars(s2->vars), std::vector<std::string>{});
}

// Calls the action loader on a hand-made row, which allows codes that the engine would not write
// itself.
TEST_F(PartyKinds, ActionRowsReadTwoDigitsAndBlankLedNames) {
    RiskObjectHeader* o = object(RSK_TYPE_CPTY_TYPE, 27, "T");
    RiskCptyType* c = cptyType(o, nullptr, 0);
    KindTable* t = rskedsOpenDS(env.store, 116, 0);
    ASSERT_NE(t, nullptr);
    struct Case {
        const char* code;        /* CPTY_ITEM_METHOD_ACTION_CD */
        int32_t rc;              /* the load's status */
        int32_t action;          /* the action loaded */
    };
    // A letter followed by one or two digits is accepted, and a trailing blank is fine: "A5 "
    // gives 5. No digit at all, a letter among the digits or a sign gives status 8.
    for (const Case& k : {Case{"A12", 0, 12}, Case{"A5 ", 0, 5}, Case{"A  ", 8, 0}, Case{"AB1", 8, 0}, Case{"A-1", 8, 0}}) {
        // Only a few bytes are set per case, and the check that the target field reads "TO"
        // followed by blanks needs the rest of the row to be blank after this reset.
        rskedsResetDS(t);
        std::memcpy(t->row + 32, "M", 1);
        std::memcpy(t->row + 81, k.code, 3);
        std::memcpy(t->row + 116, " ATER", 5);   /* led by a blank: 32 blanks whatever follows */
        std::memcpy(t->row + 148, "TO", 2);
        const int32_t before = c->methodCount;
        EXPECT_EQ(loadFP_CPTY_MET(t, o, 0), k.rc) << k.code;
        if (k.rc != 0) {
            // A refused row must leave the list as it was, without a half-built action at its end.
            EXPECT_EQ(c->methodCount, before) << k.code;
            continue;
        }
        ASSERT_EQ(c->methodCount, before + 1);
        EXPECT_EQ(c->methodTail->action, k.action);
        // Compares all 32 bytes untrimmed, which shows that the text after the leading blank is
        // gone and not merely shifted.
        EXPECT_EQ(std::string(c->methodTail->from, 32), std::string(32, ' '));
        EXPECT_EQ(fixed(c->methodTail->to), "TO");
    }
    // Without an object to attach to, the loader returns 1, distinct from the 8 that stands for a
    // bad code.
    EXPECT_EQ(loadFP_CPTY_MET(t, nullptr, 0), 1);
    rskedsCloseDS(t);
    RiskCptyMethod m{};
    m.name = nv("X");
    EXPECT_EQ(rskcptytypeactd(rs, c, 100, &m, nullptr, m.role), 1);   /* three digits would not fit the code */
}

// Shows which status wins when several parts of one row can fail. The three types are equal except
// for their parent: none, a valid one and the type itself.
TEST_F(PartyKinds, TypeLoadsReportFailedActionsUnlessAttachedAndRefuseSelfParents) {
    for (const char* name : {"Alone", "Child", "Selfish"}) {
        RiskObjectHeader* o = object(RSK_TYPE_CPTY_TYPE, 27, name);
        RiskCptyType* c = cptyType(o, "K", 0);
        action(c, "m", 1, "F");
        if (std::strcmp(name, "Child") == 0) {
            NameValue p = nv("Alone");
            ASSERT_EQ(rskcptytypea(rs, &p, c), 0);
        }
        write(27, {o});
    }
    // The self-reference is planted in the stored row. It is in lower case while the key is in
    // upper case, so the refusal also has to ignore case.
    patch(27, [](uint8_t* r) {
        if (std::memcmp(r, "SELFISH", 7) == 0) std::memcpy(r + 945, "selfish", 7);
    });
    // Spoils the code of every action row, so each of the three types has an action that fails
    // with 8 and the differences below come from the parent alone.
    patch(116, [](uint8_t* r) { std::memcpy(r + 81, "Axx", 3); });
    fresh();
    // Gives loadRow() a new header per call, with the environment set by hand, so no payload from
    // an earlier load is carried over.
    auto row = [&](const char* name) {
        RiskObjectHeader* o = kit->object(RSK_TYPE_CPTY_TYPE, name);
        o->env = &env;
        return o;
    };
    // Has to come before initialize_cptycon(): the same row gives 1 here and 8 once the context
    // exists, so swapping the two would lose this case.
    EXPECT_EQ(loadRow(27, row("Alone"), loadFP_COUNTERPARTY), 1);   /* no counterparty context */
    EXPECT_TRUE(logged("counterparty objects could not be set up"));
    // This call reports success with a nonzero value, the reverse of the engine calls that return
    // 0.
    ASSERT_NE(initialize_cptycon(rs), 0);
    EXPECT_EQ(loadRow(27, row("Alone"), loadFP_COUNTERPARTY), 8);   /* its action's code */
    EXPECT_EQ(loadRow(27, row("Child"), loadFP_COUNTERPARTY), 0);   /* attached: the actions' status is dropped */
    // The failed attachment gives 1 and takes the place of the 8 from the action.
    EXPECT_EQ(loadRow(27, row("Selfish"), loadFP_COUNTERPARTY), 1);
    EXPECT_TRUE(logged("cannot be attached to its parent"));
    RiskObjectHeader* unnamed = row("Alone");
    unnamed->usn.length = 0;
    EXPECT_EQ(loadRow(27, unnamed, loadFP_COUNTERPARTY), 0);        /* no user-spelled name: the header only */
    EXPECT_EQ(unnamed->payload, nullptr);
}

// The values written first, 1 and "G", differ from the defaults expected later, so a load that
// ignored the blanked columns and kept old data would fail.
TEST_F(PartyKinds, OlderCounterpartyRowsLoadWithoutTheOptionalColumns) {
    RiskObjectHeader* o = object(RSK_TYPE_CPTY_TYPE, 27, "Old");
    RiskCptyType* c = cptyType(o, nullptr, 1);
    std::memcpy(c->modelGroup, "G", 1);
    action(c, "m", 3, "F");
    write(27, {o});
    // The two columns are adjacent: 3 bytes from 977 and 32 bytes from 980, cleared in one step.
    patch(27, [](uint8_t* r) { std::memset(r + 977, ' ', 3 + 32); });   /* MCTYPE_CD, MODEL_GROUP_NM */
    patch(116, [](uint8_t* r) { std::memset(r + 192, ' ', 64); });      /* the override and matrix names */
    fresh();
    auto* g = static_cast<RiskCptyType*>(get(load(RSK_TYPE_CPTY_TYPE), "OLD")->payload);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mcType, 0);
    // An absent name has to load as 32 blanks, not as zero bytes, which the comparison of the
    // whole field would reject.
    EXPECT_EQ(std::string(g->modelGroup, 32), std::string(32, ' '));
    ASSERT_EQ(g->methodCount, 1);
    EXPECT_EQ(std::string(g->methods->overrideName, 32), std::string(32, ' '));
    EXPECT_EQ(std::string(g->methods->tmxName, 32), std::string(32, ' '));
}

// Five equal objects, of which only Net has target 2, are stored and then patched to cover the
// combinations of the two columns that decide the target.
TEST_F(PartyKinds, MitigationDataTargetsAndMitigationTypes) {
    std::vector<RiskObjectHeader*> data;
    for (const char* name : {"Net", "Gross", "Other", "Plain", "Bare"}) {
        RiskObjectHeader* o = object(RSK_TYPE_MIT_DATA, 62, name);
        NameValue tb = nv("CPTYLIB.COLLATERAL"), ty = nv("Cash");
        ASSERT_EQ(rskmitdatasetd(rs, &o->payload, &o->usn, nullptr, nullptr, &ty, &tb, 1,
                                 std::strcmp(name, "Net") == 0 ? 2 : 1, &env), 0);
        NameValue i = nv("haircut"), cl = nv("HC");
        ASSERT_EQ(rskmitdatasetv(rs, static_cast<RiskCptyData*>(o->payload), &i, &cl), 0);
        data.push_back(o);
    }
    write(62, data);
    // The flag at 882 holds "1" for target 2 and "0" for target 1.
    EXPECT_EQ(column(62, 882, 1), (std::vector<std::string>{"1", "0", "0", "0", "0"}));
    EXPECT_EQ(column(62, 936, 1), (std::vector<std::string>{"", "", "", "", ""}));   /* TARGET is left blank */
    /* Another writer's TARGET column, and rows without the two optional columns. */
    patch(62, [](uint8_t* r) {
        // The column at 936 outranks the flag: GROSS has flag "0" but loads as 2. The "3" given to
        // OTHER is not a known target, so it loads as 1, the same as BARE with both columns blank.
        if (std::memcmp(r, "GROSS", 5) == 0) r[936] = '2';
        if (std::memcmp(r, "OTHER", 5) == 0) r[936] = '3';
        if (std::memcmp(r, "BARE", 4) == 0) r[882] = r[936] = ' ';
    });
    RiskObjectHeader* base = object(RSK_TYPE_MIT_TYPE, 60, "Collateral");
    RiskClassRef cls{};
    // A writable array rather than a literal, since the reference takes a plain character pointer.
    char cname[] = "Secured";
    cls.text = cname;
    cls.length = 7;
    ASSERT_EQ(rskmittyped(rs, &base->payload, &base->usn, nullptr, nullptr, &cls, &env), 0);
    NameValue hc = nv("haircut");
    ASSERT_EQ(rskmittypev(rs, static_cast<RiskMitType*>(base->payload), &hc), 0);
    RiskObjectHeader* kid = object(RSK_TYPE_MIT_TYPE, 60, "Cash");
    ASSERT_EQ(rskmittyped(rs, &kid->payload, &kid->usn, nullptr, nullptr, nullptr, &env), 0);
    NameValue p = nv("Collateral");
    ASSERT_EQ(rskmittypea(rs, &p, static_cast<RiskMitType*>(kid->payload)), 0);
    write(60, {base, kid});
    EXPECT_EQ(column(60, 881, 32), (std::vector<std::string>{"", "Collateral"}));
    fresh();
    RiskSymTable* dt = load(RSK_TYPE_MIT_DATA);
    for (const auto& [name, target] : std::vector<std::pair<const char*, int32_t>>{
             {"NET", 2}, {"GROSS", 2}, {"OTHER", 1}, {"PLAIN", 1}, {"BARE", 1}}) {
        auto* d = static_cast<RiskCptyData*>(get(dt, name)->payload);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->target, target) << name;
        EXPECT_EQ(text(d->table, d->tableLen), "CPTYLIB.COLLATERAL");
        EXPECT_EQ(maps(d), (std::vector<std::string>{"HAIRCUT=HC"})) << name;
    }
    RiskSymTable* tt = load(RSK_TYPE_MIT_TYPE);
    RiskObjectHeader* b = get(tt, "COLLATERAL");
    auto* bm = static_cast<RiskMitType*>(b->payload);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(text(bm->cls->text, bm->cls->length), "Secured");
    // No "sym:" prefix here, because this test never registers haircut with the session.
    EXPECT_EQ(vars(bm->vars), (std::vector<std::string>{"HAIRCUT"}));
    auto* km = static_cast<RiskMitType*>(get(tt, "CASH")->payload);
    ASSERT_NE(km, nullptr);
    EXPECT_EQ(km->parent, b);
    EXPECT_EQ(km->cls, nullptr);
}

// Differs from the counterparty types in two ways: a failed child row still counts after the type
// is attached to a parent, and an empty user-spelled name does not stop the load.
TEST_F(PartyKinds, MitigationTypeLoadsKeepTheirVariablesStatusAndRunWithoutAName) {
    for (const char* name : {"Alone", "Child"}) {
        RiskObjectHeader* o = object(RSK_TYPE_MIT_TYPE, 60, name);
        ASSERT_EQ(rskmittyped(rs, &o->payload, &o->usn, nullptr, nullptr, nullptr, &env), 0);
        auto* m = static_cast<RiskMitType*>(o->payload);
        NameValue v = nv("x");
        ASSERT_EQ(rskmittypev(rs, m, &v), 0);
        NameValue p = nv("Alone");
        if (std::strcmp(name, "Child") == 0) {
            ASSERT_EQ(rskmittypea(rs, &p, m), 0);
        }
        write(60, {o});
    }
    patch(61, [](uint8_t* r) { std::memset(r + 32, ' ', 32); });   /* an item row naming no variable */
    fresh();
    auto row = [&](const char* name) {
        RiskObjectHeader* o = kit->object(RSK_TYPE_MIT_TYPE, name);
        o->env = &env;
        return o;
    };
    EXPECT_EQ(loadRow(60, row("Alone"), loadFP_MITIGATION), 1);
    // The status is 1 both before and after the context is set up, so only this message shows that
    // the first failure comes from the missing context and not from the blank variable name.
    EXPECT_TRUE(logged("mitigation objects are not set up"));
    ASSERT_NE(initialize_mitcon(rs), 0);
    EXPECT_EQ(loadRow(60, row("Alone"), loadFP_MITIGATION), 1);
    EXPECT_EQ(loadRow(60, row("Child"), loadFP_MITIGATION), 1);   /* attached, the failed variable still counts */
    RiskObjectHeader* unnamed = row("Alone");
    unnamed->usn.length = 0;
    loadRow(60, unnamed, loadFP_MITIGATION);
    // The status of this load is not checked; what matters is that a payload exists, where the
    // counterparty loader leaves it null.
    EXPECT_NE(unnamed->payload, nullptr);                           /* no name: still the full load */
}

// Adds the builder for portfolios and keeps the counterparty helpers, which the last test needs
// for a portfolio's inputs.
class Portfolios : public PartyKinds {
protected:
    // Fills the fields with differing numbers, so that a column loaded into the wrong field is
    // noticed. Both type names are added whatever the caller passes in types, which lets a test
    // store a count of 0 beside existing item rows.
    RiskObjectHeader* portfolio(const char* name, const char* position, const char* out, int16_t types) {
        RiskObjectHeader* o = object(RSK_TYPE_PORTFOLIO, 88, name);
        NameValue pos = nv(position), cc = nv("Regions");
        char lib[9];
        // The library name is a blank-padded field of eight characters; "OUTA" becomes "OUTA" and
        // four blanks, and the ninth byte holds the terminator.
        std::snprintf(lib, sizeof lib, "%-8s", out);
        EXPECT_EQ(rsktdfd(rs, &o->payload, &o->usn, &pos, nullptr, nullptr, &cc, lib, o), 0);
        auto* p = static_cast<RiskPortfolio*>(o->payload);
        std::memcpy(p->file, "BOOKFILE", 8);
        p->fileLen = 8;
        std::memcpy(p->info, "BOOKINFO", 8);
        p->infoLen = 8;
        p->instrumentCount = 1234;
        p->typeCount = types;
        p->valueListCount = 3;
        p->maxTypeLen = 12;
        p->maxIdLen = 16;
        p->maxSourceLen = 8;
        p->created = 2.0e9;
        for (const char* t : {"bond", "Swap"}) {
            NameValue n = nv(t);
            EXPECT_EQ(rsktdft(rs, p, &n), 0);
        }
        return o;
    }
    static std::vector<std::string> types(const RiskPortfolio* p) {
        std::vector<std::string> out;
        for (const RiskNameNode* n = p->types; n != nullptr; n = n->next) out.push_back(text(n->name.text, n->name.length));
        return out;
    }
};

TEST_F(Portfolios, RoundTripFieldByFieldAndSkipTypesTheRowDoesNotCount) {
    write(88, {portfolio("Book", "Positions", "CPTYLIB", 2), portfolio("Uncounted", "Positions", "CPTYLIB", 0)});
    // Both portfolios write their two item rows, so the empty list of UNCOUNTED below comes from
    // its count and not from missing rows.
    EXPECT_EQ(column(89, 32, 32), (std::vector<std::string>{"BOND", "SWAP", "BOND", "SWAP"}));
    fresh();
    RiskSymTable* t = load(RSK_TYPE_PORTFOLIO);
    auto* p = static_cast<RiskPortfolio*>(get(t, "BOOK")->payload);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p->name.text, p->name.length), "Book");
    EXPECT_EQ(text(p->file, p->fileLen), "BOOKFILE");
    EXPECT_EQ(text(p->info, p->infoLen), "BOOKINFO");
    EXPECT_EQ(p->instrumentCount, 1234);
    EXPECT_EQ(p->typeCount, 2);
    EXPECT_EQ(p->valueListCount, 3);
    EXPECT_EQ(p->maxTypeLen, 12);
    EXPECT_EQ(p->maxIdLen, 16);
    EXPECT_EQ(p->maxSourceLen, 8);
    EXPECT_EQ(p->created, 2.0e9);
    EXPECT_EQ(text(p->position.text, p->position.length), "Positions");
    EXPECT_EQ(text(p->crossClass.text, p->crossClass.length), "Regions");
    EXPECT_EQ(std::string(p->outLibref, 8), "CPTYLIB ");
    EXPECT_EQ(types(p), (std::vector<std::string>{"BOND", "SWAP"}));
    auto* u = static_cast<RiskPortfolio*>(get(t, "UNCOUNTED")->payload);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(types(u), std::vector<std::string>{});   /* a count of 0 reads no item row */
}

// Sets four numeric columns to the standard missing value. Three fall back to 0, but the
// identifier length takes the session's default instead of the stored 16.
TEST_F(Portfolios, OlderRowsTakeZeroLengthsAndTheDefaultIdentifierLength) {
    write(88, {portfolio("Old", "P", "CPTYLIB", 0)});
    patch(88, [](uint8_t* r) {
        for (int32_t off : {944, 952, 960, 968}) std::memcpy(r + off, &skmissv_struct[SKMISS_STANDARD], 8);
    });
    fresh();
    auto* p = static_cast<RiskPortfolio*>(get(load(RSK_TYPE_PORTFOLIO), "OLD")->payload);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->maxTypeLen, 0);
    EXPECT_EQ(p->maxSourceLen, 0);
    EXPECT_EQ(p->maxIdLen, rs->defaultIdLength);
    EXPECT_EQ(p->created, 0);
}

// All three rows store the name OUTA, and the library is later assigned again as OUTB. Only a row
// with a usable key can find it under the new name; the others keep the stored one.
TEST_F(Portfolios, TheOutputLibraryFollowsItsKeyUnlessTheKeyIsMissingOrTooLarge) {
    const std::string out = keyedLibrary("OUTA", "cubes");
    write(88, {portfolio("Keyed", "P", "OUTA", 0), portfolio("Missing", "P", "OUTA", 0), portfolio("Huge", "P", "OUTA", 0)});
    patch(88, [](uint8_t* r) {
        if (std::memcmp(r, "MISSING", 7) == 0) std::memcpy(r + 1048, &skmissv_struct[SKMISS_STANDARD], 8);
        if (std::memcmp(r, "HUGE", 4) == 0) {
            double k = 0;
            // The key is a double in the row's bytes, copied out and back because the position in
            // the buffer is not a double object.
            std::memcpy(&k, r + 1048, 8);
            // Adds 2 to the power 53, the point from which a double can no longer hold every whole
            // number, so the key is too large to be an exact identifier.
            k += 9007199254740992.0;
            std::memcpy(r + 1048, &k, 8);
        }
    });
    close();
    ASSERT_EQ(xhldas2("OUTA    "), XO_OK);
    fresh();
    assign("OUTB", out);
    // Has to follow the assignment of OUTB and precede the load, so that the library's key is
    // known when the rows are resolved.
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    RiskSymTable* t = load(RSK_TYPE_PORTFOLIO);
    EXPECT_EQ(std::string(static_cast<RiskPortfolio*>(get(t, "KEYED")->payload)->outLibref, 8), "OUTB    ");
    EXPECT_EQ(std::string(static_cast<RiskPortfolio*>(get(t, "MISSING")->payload)->outLibref, 8), "OUTA    ");
    EXPECT_EQ(std::string(static_cast<RiskPortfolio*>(get(t, "HUGE")->payload)->outLibref, 8), "OUTA    ");
}

// A portfolio reaches its inputs through its position: Book names the source Positions, and that
// source refers to the counterparty and mitigation data.
TEST_F(Portfolios, LoadingTwiceReplacesTheCounterpartyAndMitigationInputs) {
    write(29, {cptyData("Obligors", "CPTYLIB.OBL", 0)});
    RiskObjectHeader* md = object(RSK_TYPE_MIT_DATA, 62, "Collateral");
    NameValue tb = nv("CPTYLIB.COLL");
    ASSERT_EQ(rskmitdatasetd(rs, &md->payload, &md->usn, nullptr, nullptr, nullptr, &tb, 0, 1, &env), 0);
    write(62, {md});
    RiskObjectHeader* src = object(RSK_TYPE_SOURCE, 64, "Positions");
    ASSERT_EQ(rskposd(rs, &src->payload, &src->usn, 0, 0, src), 0);
    NameValue obl = nv("Obligors"), coll = nv("Collateral");
    ASSERT_EQ(rskcptydataseta(rs, static_cast<RiskSource*>(src->payload), &obl), 0);
    ASSERT_EQ(rskmitdataseta(rs, static_cast<RiskSource*>(src->payload), &coll), 0);
    write(64, {src});
    write(88, {portfolio("Book", "Positions", "CPTYLIB", 0), portfolio("NoInputs", "Elsewhere", "CPTYLIB", 0)});
    fresh();
    // The data and the source are loaded before the portfolio, whose load looks for them to build
    // its inputs.
    load(RSK_TYPE_CPTY_DATA);
    load(RSK_TYPE_MIT_DATA);
    load(RSK_TYPE_SOURCE);
    RiskSymTable* t = load(RSK_TYPE_PORTFOLIO);
    RiskObjectHeader* book = get(t, "BOOK");
    get(t, "NOINPUTS");
    NameValue name = nv("Book");
    RiskPartyInput* first = rskcptyinput(rs, &name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(text(first->position.text, first->position.length), "Positions");
    ASSERT_NE(rskmitinput(rs, &name), nullptr);
    ASSERT_EQ(rskedsLoadRiskObject(rs, book), 0);   /* the second load */
    // A second load that added instead of replacing would give 2 here.
    EXPECT_EQ(rsksymCount(rs->symtabs[RSK_TYPE_CPTY_INPUT]), 1);
    EXPECT_EQ(rsksymCount(rs->symtabs[RSK_TYPE_MIT_INPUT]), 1);
    // The input is looked up again and not read through first, which may no longer point to the
    // stored one after the second load.
    EXPECT_NE(rskcptyinput(rs, &name), nullptr);
    EXPECT_EQ(rskcptyinput(rs, &name)->env, rs->working);
}

}  // namespace
