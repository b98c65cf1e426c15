/*
** The pricing program on a test store and session: project methods chosen
** once into the program list, instrument types' and counterparties'
** methods reached twice written once with their kind letters back at their
** roles, the default pricing method never written, the function
** list holding what the chosen methods and the matrices' CDF functions
** call, an unknown CDF function stopping before PRICING_FUNCTIONS, and an
** unknown project.
*/
#include <deque>

#include "expstore_test.h"

namespace {

class PricingProgramTest : public ExportStoreTest {
protected:
    std::deque<std::vector<std::string>> texts;
    std::deque<std::vector<RiskMethodLine>> lines;

    void SetUp() override {
        ExportStoreTest::SetUp();
        ctx.pool = rs->pool;
    }
    static NameValue nv(const char* t) { return NameValue{32, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)}; }
    /* A method of the session with its source, loaded, of kind letter kind. */
    RiskObjectHeader* method(const char* name, char kind, std::vector<std::string> src) {
        NameValue n = nv(name);
        RiskObjectHeader* o = rsktrn(rs, &n);
        texts.push_back(std::move(src));
        lines.emplace_back();
        for (const std::string& t : texts.back()) lines.back().push_back({static_cast<int32_t>(t.size()), t.data()});
        auto* m = static_cast<RiskMethod*>(o->payload);
        *m = RiskMethod{};
        m->lines = lines.back().data();
        m->lineCount = static_cast<int32_t>(lines.back().size());
        m->kind = kind;
        o->loadState = RSK_LOAD_COMPLETE;
        return o;
    }
    char kindOf(const char* name) {
        NameValue n = nv(name);
        return static_cast<RiskMethod*>(rsktrn(rs, &n)->payload)->kind;
    }
    void function(const char* name, const std::vector<std::string>& src) {
        std::vector<const char*> p;
        std::vector<int32_t> n;
        for (const std::string& l : src) {
            p.push_back(l.data());
            n.push_back(static_cast<int32_t>(l.size()));
        }
        ASSERT_EQ(rskfund(rs, "FUNCS", 5, name, static_cast<int32_t>(std::strlen(name)), p.data(), n.data(),
                          static_cast<int32_t>(src.size())),
                  0);
    }
    /* An action of a counterparty type: a model entry when role is given. */
    struct Action {
        int32_t action;
        const char* method;
        const char* role;
        const char* overrideMethod;
    };
    void counterparty(const char* name, const std::vector<Action>& actions) {
        RiskObjectHeader* o = kit->object(RSK_TYPE_CPTY_TYPE, name);
        NameValue n = nv(name), none{0, 0, nullptr};
        ASSERT_EQ(rskcptytyped(rs, &o->payload, &n, nullptr, nullptr, nullptr, &none, &none, nullptr, 0), 0);
        o->loadState = RSK_LOAD_COMPLETE;
        auto* t = static_cast<RiskCptyType*>(o->payload);
        for (const Action& a : actions) {
            RiskCptyMethod rec{};
            rec.name = nv(a.method);
            std::memset(rec.role, ' ', RSK_CPTY_WORK_AREA);
            std::memcpy(rec.role, a.role, std::strlen(a.role));
            std::memcpy(rec.overrideName, a.overrideMethod, std::strlen(a.overrideMethod));
            ASSERT_EQ(rskcptytypeactd(rs, t, a.action, &rec, nullptr, rec.role), 0);
        }
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_CPTY_TYPE, 0), &o->name, o), 0);
    }
    void project(const char* name, const std::vector<const char*>& methods) {
        RiskObjectHeader* o = kit->object(30, name);
        ASSERT_EQ(rskprjd(rs, nullptr, nullptr, 0, 0, o), 0);
        for (const char* m : methods) {
            NameValue n = nv(m);
            ASSERT_EQ(rskprja(rs, static_cast<RiskProject*>(o->payload), RSK_PRJ_METHOD_PROJECT, &n, nullptr, 0), 0);
        }
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 30, 0), &o->name, o), 0);
    }
    /* The names of the pricing program's list, in order. */
    std::vector<std::string> programList() {
        std::vector<std::string> out;
        for (const RiskProgEntry* e = rs->gen->entries; e != nullptr; e = e->next) {
            EXPECT_EQ(e->type, RSK_PROG_METHOD);
            EXPECT_EQ(e->list, RSK_LIST_PRICING);
            out.emplace_back(e->method->name.text, static_cast<size_t>(e->method->name.length));
        }
        return out;
    }
    /* An instrument type with its model entries (method, role, override method) and its single methods by action. */
    struct Role {
        const char* method;
        const char* role;
        const char* overrideMethod;
    };
    RiskObjectHeader* instrument(const char* name, const std::vector<Role>& roles, const char* pricing,
                                 const char* postLoad) {
        auto* in = reinterpret_cast<RiskInstrument*>(rskedsTakeObject(rs, RSK_FREE_INSTRUMENTS));
        rsk_object_names(&in->h);
        rskname(rs, &in->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &in->h.name, name, static_cast<int64_t>(std::strlen(name)));
        in->h.type = RSK_TYPE_INSTRUMENT;
        in->h.loadState = RSK_LOAD_COMPLETE;
        for (const Role& r : roles) {
            RiskRoleData d{};
            for (char* f : {d.role, d.from, d.to, d.overrideName, d.tmxName}) std::memset(f, ' ', 32);
            std::memcpy(d.role, r.role, std::strlen(r.role));
            std::memcpy(d.overrideName, r.overrideMethod, std::strlen(r.overrideMethod));
            NameValue m = nv(r.method);
            EXPECT_EQ(rskactd(rs, in, 17, &m, 0, &d), 0);
        }
        for (auto [action, m] : {std::pair<int32_t, const char*>{RSK_INST_ACTION_PRICE, pricing}, {RSK_INST_ACTION_POSTLOAD, postLoad}}) {
            if (m == nullptr) continue;
            NameValue n = nv(m);
            EXPECT_EQ(rskactd(rs, in, action, &n, 0, nullptr), 0);
        }
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 0), &in->h.name, &in->h), 0);
        return &in->h;
    }
    /* The owner each prepared method was prepared with, as "METHOD:OWNER". */
    std::vector<std::string> prepared() {
        std::vector<std::string> out;
        for (const RiskPrepared* p = rs->gen->prepared; p != nullptr; p = p->next)
            out.push_back(std::string(p->method->name.text, static_cast<size_t>(p->method->name.length)) + ":" +
                          (p->owner != nullptr ? std::string(p->owner->name.text, static_cast<size_t>(p->owner->name.length))
                                               : std::string("-")));
        return out;
    }
    void matrix(const char* name, RiskTmxDef* def, RiskTransMat* tm) {
        tm->def = def;
        RiskObjectHeader* o = kit->object(28, name);
        o->payload = tm;
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 28, 0), &o->name, o), 0);
    }
    int32_t run(const char* project = "") {
        int32_t prototypes = -1;
        const int32_t rc = exportPricingPLProgram(&ctx, rs, x, store, project, static_cast<int32_t>(std::strlen(project)),
                                                  &prototypes, 0);
        EXPECT_EQ(prototypes, 0);
        return rc;
    }
};

const std::vector<std::string> kMod1 = {"method mod1 kind=model;", "  m = twice(2);", "endmethod;"};
const std::vector<std::string> kMov1 = {"method mov1 kind=model;", "  m = 1;", "endmethod;"};
const std::vector<std::string> kScore = {"method sc1 kind=scoring;", "  s = 0;", "endmethod;"};
const std::vector<std::string> kTwice = {"function twice(a);", "  return (plus(a, a));", "endfunc;"};
const std::vector<std::string> kPlus = {"function plus(a, b);", "  return (a + b);", "endfunc;"};
const std::vector<std::string> kUnused = {"function unused();", "  return (0);", "endfunc;"};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/*
** A model method two counterparties name (in two spellings) and a scoring
** method they share are written once; a missing model method writes
** nothing; every letter is back at its role after the walk.
*/
TEST_F(PricingProgramTest, CounterpartyMethodsAreWrittenOnceAndTakeTheirRolesBack) {
    method("MOD1", 'P', kMod1);
    method("MOV1", 'P', kMov1);
    method("SC1", 'P', kScore);
    function("unused", kUnused);
    function("twice", kTwice);
    function("plus", kPlus);
    counterparty("C1", {{17, "MOD1", "R1", "MOV1"}, {RSK_CPTY_ACTION_SCORING, "SC1", "", ""}});
    counterparty("C2", {{17, "mod1", "R2", ""}, {17, "MOD2", "R3", ""}, {RSK_CPTY_ACTION_SCORING, "sc1", "", ""}});
    qovt::clearHostRecords();
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
    EXPECT_EQ(kindOf("MOD1"), 'G');
    EXPECT_EQ(kindOf("MOV1"), 'O');
    EXPECT_EQ(kindOf("SC1"), 'S');
    EXPECT_EQ(records(item(L"PRICING_FUNCTIONS")), join({kTwice, kPlus})) << "called, in library order, no other";
    EXPECT_EQ(deciphered(item(L"METHOD_MOD1")), kMod1);
    EXPECT_EQ(deciphered(item(L"METHOD_MOV1")), kMov1);
    EXPECT_EQ(deciphered(item(L"METHOD_SC1")), kScore);
    EXPECT_EQ(item(L"METHOD_MOD2"), "<none>");
}

/*
** Instrument types: a model method two types and a counterparty name is
** written once, as is a method that is one type's post-load and another's
** pricing method; the default pricing method is pointed at and never
** written; each method is prepared once with the first type that reached
** it, and the letters are back at their roles and the uses-methods flags
** set.
*/
TEST_F(PricingProgramTest, InstrumentTypeMethodsAreWrittenOnceAndTheDefaultPricingMethodIsNot) {
    method("MOD1", 'P', kMod1);
    method("MOV1", 'P', kMov1);
    method("PRC1", 'G', {"method prc1 kind=pricing;", "  _value_ = 1;", "endmethod;"});
    method("PL1", 'G', {"method pl1 kind=postload;", "  x = 1;", "endmethod;"});
    function("twice", kTwice);
    function("plus", kPlus);
    RiskObjectHeader* t1 = instrument("T1", {{"MOD1", "R1", "MOV1"}}, "PRC1", "PL1");
    RiskObjectHeader* t2 = instrument("T2", {{"mod1", "R2", ""}}, "pl1", nullptr);
    RiskObjectHeader* t3 = instrument("T3", {}, "_quad_value_", nullptr);
    RiskObjectHeader* t4 = instrument("T4", {{"MOD1", "R3", ""}}, "_quad_value_", nullptr);
    RiskObjectHeader* t5 = instrument("T5", {}, nullptr, "PL1");
    counterparty("C1", {{17, "Mod1", "R1", ""}});
    qovt::clearHostRecords();
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
    EXPECT_EQ(deciphered(item(L"METHOD_MOD1")), kMod1);
    EXPECT_EQ(deciphered(item(L"METHOD_MOV1")), kMov1);
    EXPECT_EQ(records(item(L"METHOD_PRC1")).size(), 3u);
    EXPECT_EQ(records(item(L"METHOD_PL1")).size(), 3u);
    EXPECT_EQ(item(L"METHOD__QUAD_VALUE_"), "<none>");
    const RiskInstMethod& price = reinterpret_cast<RiskInstrument*>(t3)->singles[RSK_INST_ACTION_PRICE - 1];
    EXPECT_EQ(std::string(price.name.text, static_cast<size_t>(price.name.length)), RSK_DEFAULT_PRICING_METHOD);
    EXPECT_EQ(prepared(), (std::vector<std::string>{"MOD1:T1", "MOV1:T1", "PRC1:T1", "PL1:T1"}));
    /* Models, a named pricing method or a post-load method set the flag; the default pricing method clears it. */
    std::vector<int32_t> uses;
    for (RiskObjectHeader* t : {t1, t2, t3, t4, t5}) uses.push_back(reinterpret_cast<RiskInstrument*>(t)->usesMethods);
    EXPECT_EQ(uses, (std::vector<int32_t>{1, 1, 0, 0, 1}));
    EXPECT_EQ(kindOf("MOD1"), 'G');
    EXPECT_EQ(kindOf("MOV1"), 'O');
    EXPECT_EQ(kindOf("PRC1"), 'P');
    EXPECT_NE(kindOf("PL1"), 'N');
    EXPECT_EQ(records(item(L"PRICING_FUNCTIONS")), join({kTwice, kPlus}));
}

/*
** Project methods: without a project every project's list, a name two
** projects list handled once; with one only its list. Each chosen method
** is written once (also when a counterparty scores with it) and joins the
** program list in order; a missing one is passed over.
*/
TEST_F(PricingProgramTest, ProjectMethodsAreChosenOnceIntoTheProgramList) {
    struct Case {
        const char* project;
        std::vector<std::string> list;
        std::vector<std::wstring> written;
        std::vector<std::wstring> absent;
    };
    const Case cases[] = {
        {"", {"PA", "PB", "PC"}, {L"METHOD_PA", L"METHOD_PB", L"METHOD_PC"}, {L"METHOD_GONE"}},
        {"p2", {"PB", "PC"}, {L"METHOD_PB", L"METHOD_PC"}, {L"METHOD_PA"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        for (const char* m : {"PA", "PB", "PC"})
            method(m, 'P', {std::string("method ") + m + " kind=project;", "  x = twice(1);", "endmethod;"});
        function("twice", {"function twice(a);", "  return (2 * a);", "endfunc;"});
        function("unused", kUnused);
        project("P1", {"PA", "GONE", "PB"});
        project("P2", {"pb", "PC"});
        counterparty("C1", {{RSK_CPTY_ACTION_SCORING, "PC", "", ""}});
        ASSERT_EQ(run(c.project), 0) << c.project;
        EXPECT_EQ(programList(), c.list) << c.project;
        for (const std::wstring& w : c.written) EXPECT_EQ(records(item(w)).size(), 3u) << c.project;
        for (const std::wstring& w : c.absent) EXPECT_EQ(item(w), "<none>") << c.project;
        EXPECT_EQ(records(item(L"PRICING_FUNCTIONS")),
                  (std::vector<std::string>{"function twice(a);", "  return (2 * a);", "endfunc;"}));
        NameValue n = nv("PB");
        EXPECT_EQ(static_cast<RiskMethod*>(rsktrn(rs, &n)->payload)->chosen, 1);
    }
}

/* The session pool with every block of program entries refused. */
QOVPool* gRealPool = nullptr;
void* refuseEntryBlocks(QOVPool*, uint64_t size, uint32_t flags) {
    return size == static_cast<uint64_t>(RSK_PROG_BLOCK_BYTES) ? nullptr : gRealPool->alloc(gRealPool, size, flags);
}
QovStatus freeToRealPool(QOVPool*, void* block) { return gRealPool->free(gRealPool, block); }

/* Without a block of program entries the methods are still written but left out of the list, with 598/2797 once. */
TEST_F(PricingProgramTest, NoBlockOfProgramEntries) {
    for (const char* m : {"PA", "PB"}) method(m, 'P', {std::string("method ") + m + " kind=project;", "endmethod;"});
    project("P1", {"PA", "PB"});
    gRealPool = rs->pool;
    QOVPool refusing = *rs->pool;
    refusing.alloc = refuseEntryBlocks;
    refusing.free = freeToRealPool;
    rs->pool = &refusing;
    qovt::clearHostRecords();
    const int32_t rc = run();
    rs->pool = gRealPool;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(qovt::hostMessageNumbers(598), (std::vector<int32_t>{2797}));
    EXPECT_EQ(rs->oomReported, 1);
    EXPECT_TRUE(programList().empty());
    EXPECT_EQ(records(item(L"METHOD_PA")).size(), 2u);
    EXPECT_EQ(records(item(L"METHOD_PB")).size(), 2u);
}

/* Calls count by name before "(" (also on the next line), in any case; texts, comments, dot calls and comment statements do not. */
TEST_F(PricingProgramTest, TheFunctionListHoldsWhatTheMethodsCall) {
    for (const char* f : {"quoted", "commented", "dotted", "starred", "spaced", "later"})
        function(f, {std::string("function ") + f + "();", "endfunc;"});
    method("MOD1", 'G',
           {"method mod1 kind=model;", "  t = 'quoted(1)' || \"quoted(2)\";", "  /* commented(1) ", " still */ x = 1;",
            "  y = obj.dotted(1);", "  * starred(1);", "  z = SPACED  (1) + later", "     (2);", "endmethod;"});
    counterparty("C1", {{17, "MOD1", "R1", ""}});
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(records(item(L"PRICING_FUNCTIONS")),
              (std::vector<std::string>{"function spaced();", "endfunc;", "function later();", "endfunc;"}));
}

/*
** The matrices' CDF functions join the program with what they call; one
** the compiler does not know stops the member with 975/2208 and no
** function list.
*/
TEST_F(PricingProgramTest, CdfFunctionsOfTheTransitionMatrices) {
    struct Case {
        const char* cdf;
        int32_t rc;
        std::vector<int32_t> messages;
        std::vector<std::string> functions;
    };
    const std::vector<std::string> kCdf = {"function cdfn(x);", "  return (plus(x, 0));", "endfunc;"};
    const Case cases[] = {
        {"CDFN", 0, {}, join({kPlus, kCdf})},
        {"nosuch", 1, {2208}, {"<none>"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        function("plus", kPlus);
        function("cdfn", kCdf);
        RiskTmxDef def{};
        RiskTransMat tm{};
        def.cdf = NameValue{32, static_cast<int64_t>(std::strlen(c.cdf)), const_cast<char*>(c.cdf)};
        matrix("TM1", &def, &tm);
        qovt::clearHostRecords();
        EXPECT_EQ(run(), c.rc) << c.cdf;
        EXPECT_EQ(qovt::hostMessageNumbers(975), c.messages) << c.cdf;
        const std::string bytes = item(L"PRICING_FUNCTIONS");
        EXPECT_EQ(bytes == "<none>" ? std::vector<std::string>{"<none>"} : records(bytes), c.functions) << c.cdf;
        if (c.rc != 0) {
            ASSERT_EQ(qovt::hostMessages().size(), 1u);
            EXPECT_EQ(qovt::hostMessages()[0].args, "nosuch TM1");
        }
    }
}

/* An unknown project stops the member without a message and without a function list. */
TEST_F(PricingProgramTest, AnUnknownProjectStops) {
    qovt::clearHostRecords();
    EXPECT_EQ(run("NOPROJECT"), 1);
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
    EXPECT_EQ(item(L"PRICING_FUNCTIONS"), "<none>");
}

}  // namespace
