/*
** Tests of registering environments with the metadata server through
** saves and deletes: when a save registers, what the registration holds,
** identities, and values with quotes and brackets removed exactly; and
** the whole life of environments through the entry points.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qov/rskpds.h"
#include "qov/vzq.h"
#include "risktest.h"
#include "rssobj.h"
#include "rssenv.h"

namespace {

class EnvRegister : public RiskSessionTest {
protected:
    std::string store, libA, libQ;
    char repo[VZQ_ID_MAX] = {};
    void SetUp() override {
        RiskSessionTest::SetUp();
        store = work() + "/metadata.store";
        libA = dir("liba");
        libQ = dir("lib'q[1]");
        assignLib("LIBA", libA);
        assignLib("LIBQ", libQ);
        assignLib("_RISKCUR", dir("riskcur"));
        install("user@host");
        xoptcst("METAREPOSITORY", -1, "Foundation", 10);
        xoptbst("METASERVER", -1, 1);
    }
    void TearDown() override {
        rssenvx(rs);
        xoptbst("METASERVER", -1, 0);
        xoptcst("METAREPOSITORY", -1, "", 0);
        vzqConfigure(nullptr);
        RiskSessionTest::TearDown();
    }
    /* The installation: the repository and the product's software tree under the platform's component. */
    void install(const char* identity) {
        VzqConfig cfg{store.c_str(), identity, "Platform Services"};
        ASSERT_EQ(vzqConfigure(&cfg), 0);
        if (repo[0] != '\0') return;
        ASSERT_EQ(vzqAddRepository("Foundation", 10, repo), 0);
        char label[33];
        const int32_t ll = rssenvProductLabel(label);
        VzqConnection* c = nullptr;
        ASSERT_EQ(wiinstl(VZQ_MODULE_ID, VZQ_MODULE_NAME, 2), 0);
        ASSERT_EQ(vzqdefc(&c), 0);
        char at[VZQ_ID_MAX], next[VZQ_ID_MAX];
        ASSERT_EQ(vzqAddRoot(repo, "SoftwareComponent", "Platform Services", 17, at), 0);
        ASSERT_EQ(c->ops->createObject(c, at, "SoftwareComponents", "Tree", "System", 6, next), 0);
        ASSERT_EQ(c->ops->createObject(c, next, "SubTrees", "Tree", "Applications", 12, at), 0);
        ASSERT_EQ(c->ops->createObject(c, at, "SubTrees", "Tree", "Yxu Parvane", 11, next), 0);
        ASSERT_EQ(c->ops->createObject(c, next, "SubTrees", "Tree", label, ll, at), 0);
        ASSERT_EQ(c->ops->createObject(c, at, "Members", "SoftwareComponent", label, ll, next), 0);
        c->ops->release(c);
    }
    int32_t create(const char* ref, const char* label = nullptr) {
        NameValue r = text(ref);
        NameValue l = text(label != nullptr ? label : "");
        return rssenvl(rs, &r, label != nullptr ? &l : nullptr, nullptr, 0, nullptr, 0, nullptr, 2, nullptr, RSSENV_LEAVE);
    }
    /* One change of the working environment, so that a save writes. */
    void change(const char* name) { changedFilter(name); }
    struct Reg {
        std::string id, name, value, desc;
    };
    /* Every registration (Extension) of the repository with its name, value and description. */
    std::vector<Reg> registrations() {
        std::vector<Reg> out;
        VzqConnection* c = nullptr;
        if (vzqdefc(&c) != 0) return out;
        VzqResultList* l = nullptr;
        const std::string q = "vzqobj:Extension[]";
        if (c->ops->getObjects(c, repo, q.data(), static_cast<int32_t>(q.size()), VZQ_MAX_OBJECTS, &l) == 0) {
            for (int32_t i = 0; i < l->count; ++i) {
                Reg r{l->ids[i], attr(l->ids[i], "Name"), attr(l->ids[i], "Value"), attr(l->ids[i], "Desc")};
                out.push_back(r);
            }
        }
        c->ops->freeList(c, l);
        c->ops->release(c);
        return out;
    }
    /* An attribute of object id as the store file (its documented format) holds it. */
    std::string attr(const char* id, const char* name) {
        FILE* f = std::fopen(store.c_str(), "rb");
        std::string in;
        char buf[4096];
        size_t got = 0;
        while (f != nullptr && (got = std::fread(buf, 1, sizeof buf, f)) > 0) in.append(buf, got);
        if (f != nullptr) std::fclose(f);
        auto field = [&](size_t at, size_t* end) {
            const size_t colon = in.find(':', at + 1);
            const size_t n = std::stoul(in.substr(at + 1, colon - at - 1));
            *end = colon + 1 + n;
            return in.substr(colon + 1, n);
        };
        for (size_t at = 5; at < in.size();) {
            const char kind = in[at++];
            std::vector<std::string> fs;
            while (in[at] == ' ') {
                size_t end = 0;
                fs.push_back(field(at, &end));
                at = end;
            }
            ++at;
            if (kind == 'O' && std::string(name) == "Name" && fs[0] == id) return fs[4];
            if (kind == 'A' && fs[0] == id && fs[1] == name) return fs[2];
        }
        return "";
    }
};

TEST_F(EnvRegister, TheFirstSaveRegistersOnceAndASecondOnlyUpdatesTheDescription) {
    ASSERT_EQ(create("liba.Alpha", "Credit book"), 0);
    change("F1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    auto regs = registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].name, "user@host:LIBA.ALPHA");
    EXPECT_EQ(regs[0].value, libA);
    /* "yyyy-mm-dd hh:mm:ss label" */
    ASSERT_GE(regs[0].desc.size(), 20u);
    EXPECT_EQ(regs[0].desc[4], '-');
    EXPECT_EQ(regs[0].desc[10], ' ');
    EXPECT_EQ(regs[0].desc.substr(regs[0].desc.size() - 12), " Credit book");
    /* later saves of the environment do not register it again (another identity would make a second one) */
    install("second");
    change("F2");
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(registrations().size(), 1u);
    /* registering an environment that is registered updates the description only */
    install("user@host");
    std::memcpy(rs->permanent->label, "Rates", 5);
    rs->permanent->labelLen = 5;
    ASSERT_EQ(saveEnvOMR(rs, rs->permanent), 0);
    regs = registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].desc.substr(regs[0].desc.size() - 6), " Rates");
}

TEST_F(EnvRegister, FlagsTheWorkLibraryAndTheHostOptionDecideWhetherASaveRegisters) {
    struct Case {
        const char* ref;
        int32_t metaserver;
        int32_t flags;
        bool registered;
    } cases[] = {
        {"liba.OptOn", 1, 0, true},    /* METASERVER set */
        {"liba.OptOff", 0, 0, false},  /* neither flag nor METASERVER */
        {"liba.Asked", 0, 2, true},    /* bit 2: register */
        {"liba.Never", 1, 4, false},   /* bit 4: never */
        {"work.InWork", 1, 2, false},  /* the library WORK, whatever the flags */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        newSession();
        xoptbst("METASERVER", -1, c.metaserver);
        ASSERT_EQ(create(c.ref), 0);
        change("F");
        const size_t before = registrations().size();
        ASSERT_EQ(rssenva(rs, c.flags), 0);
        EXPECT_EQ(registrations().size(), before + (c.registered ? 1 : 0));
        rssenvx(rs);
    }
}

TEST_F(EnvRegister, IdentitiesNameTheRegistrationAndAMissingRepositoryContactsNothing) {
    ASSERT_EQ(create("liba.Alpha"), 0);
    /* the generated-password placeholder is cut out of the identity */
    install("us!*(generatedpassworddomain)*!er");
    ASSERT_EQ(saveEnvOMR(rs, rs->permanent), 0);
    install("other");
    ASSERT_EQ(saveEnvOMR(rs, rs->permanent), 0);
    std::vector<std::string> names;
    for (const Reg& r : registrations()) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"user:LIBA.ALPHA", "other:LIBA.ALPHA"}));

    /* no repository option: nothing beyond the option is read (no 4201 although no server is configured) */
    vzqConfigure(nullptr);
    xoptcst("METAREPOSITORY", -1, "", 0);
    EXPECT_EQ(saveEnvOMR(rs, rs->permanent), 1);
    EXPECT_TRUE(anyLineHas("is not given or cannot be found"));
    EXPECT_FALSE(anyLineHas("There is no connection to the metadata server"));
    xoptcst("METAREPOSITORY", -1, "Foundation", 10);
    EXPECT_EQ(saveEnvOMR(rs, rs->permanent), 1);
    EXPECT_TRUE(anyLineHas("There is no connection to the metadata server"));
}

TEST_F(EnvRegister, ValuesWithQuotesAndBracketsRegisterAndDeleteExactlyTheirOwnObject) {
    /* two environments whose key and directory hold the query's quote and bracket characters */
    for (const char* ref : {"libq.Alpha", "libq.Alph", "liba.Alpha"}) {
        newSession();
        ASSERT_EQ(create(ref), 0);
        change("F");
        ASSERT_EQ(rssenva(rs, 2), 0);
        rssenvx(rs);
    }
    auto regs = registrations();
    ASSERT_EQ(regs.size(), 3u);
    EXPECT_EQ(regs[0].value, libQ);
    newSession();
    NameValue victim = text("libq.Alpha");
    EXPECT_EQ(rssenvc(rs, &victim, 2), 0);
    std::vector<std::string> left;
    for (const Reg& r : registrations()) left.push_back(r.name + " " + r.value);
    EXPECT_EQ(left, (std::vector<std::string>{"user@host:LIBQ.ALPH " + libQ, "user@host:LIBA.ALPHA " + libA}));
    /* without flag bit 2 and without METASERVER the registration stays */
    xoptbst("METASERVER", -1, 0);
    NameValue other = text("libq.Alph");
    EXPECT_EQ(rssenvc(rs, &other, 0), 0);
    EXPECT_EQ(registrations().size(), 2u);
}

/*
** The whole life of two environments through the entry points the host
** risk engine calls: B created with variables, instruments and a filter;
** A created inheriting B, with a variable, an instrument, a method and an
** option list of its own, saved (its first save registers it); A opened
** afresh with every object; saved as C (registered too), all environments
** listed, A printed, C deleted with its registration, and B's variables and
** instruments imported into A.
*/
class EnvLifecycle : public EnvRegister {
protected:
    RiskVariable* variable(const char* name) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        rsk_object_names(&v->h);
        const int64_t n = static_cast<int64_t>(std::strlen(name));
        rskname(rs, &v->h.usn, name, n);
        rskname(rs, &v->h.name, name, n);
        rskname(rs, &v->h.name2, name, n);
        v->h.type = 12;
        v->h.listIndex = 11;
        v->h.env = rs->working;
        v->cptySlot = -1;
        v->kind = 3, v->dataType = 1, v->valueLength = 8;
        EXPECT_EQ(rskvar_get_format(rs, "BEST12.", 7, v), 0);
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 1), &v->h.name, &v->h), 0);
        kit->changed(&v->h);
        rs->changed = 1;
        return v;
    }
    void instrument(const char* name) {
        auto* in = reinterpret_cast<RiskInstrument*>(rskedsTakeObject(rs, RSK_FREE_INSTRUMENTS));
        rsk_object_names(&in->h);
        const int64_t n = static_cast<int64_t>(std::strlen(name));
        rskname(rs, &in->h.usn, name, n);
        rskname(rs, &in->h.name, name, n);
        rskname(rs, &in->h.name2, name, n);
        in->h.type = RSK_TYPE_INSTRUMENT;
        in->h.listIndex = 21;
        in->h.env = rs->working;
        std::memset(in->modelGroup, ' ', 32);
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 1), &in->h.name, &in->h), 0);
        kit->changed(&in->h);
        rs->changed = 1;
    }
    std::vector<std::string> names(int32_t type) {
        std::vector<std::string> out;
        RiskSymTable* t = rsp_get_rsksymtbl(rs, type, 0);
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
            if (o != nullptr && rssofiq(rs, o) == o) out.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> chain() {
        std::vector<std::string> out;
        for (auto* n = static_cast<InheritNode*>(rs->inheritHead); n != nullptr; n = n->next)
            out.emplace_back(n->env->symKey, static_cast<size_t>(n->env->symKeyLen));
        return out;
    }
    std::vector<std::string> regNames() {
        std::vector<std::string> out;
        for (const Reg& r : registrations()) out.push_back(r.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (int64_t at = 0; at < rs->nameListUsed;) {
            const uint8_t* e = rs->nameList + at;
            out.emplace_back(reinterpret_cast<const char*>(e + 2), e[1]);
            at += 3 + e[1];
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t lineHits(const std::string& what) {
        size_t n = 0;
        for (const qovs::LogLine& l : s()->lines) n += l.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(EnvLifecycle, CreateSaveOpenSaveAsListPrintDeleteAndImport) {
    const std::string libB = dir("libb");
    assignLib("LIBB", libB);
    xoptbst("METASERVER", -1, 0);
    ASSERT_EQ(create("libb.B"), 0);
    variable("RATE");
    variable("SPREAD");
    instrument("BOND1");
    instrument("BOND2");
    change("BF");
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_TRUE(registrations().empty()) << "B was saved without METASERVER";

    xoptbst("METASERVER", -1, 1);
    rssenvx(rs);
    newSession();
    NameValue a = text("liba.A");
    static const char kInherit[] = "libb.B";
    ASSERT_EQ(rssenvl(rs, &a, nullptr, nullptr, 0, kInherit, sizeof kInherit, nullptr, 2, nullptr, RSSENV_LEAVE), 0);
    variable("OWNVAR");
    instrument("OWNBOND");
    change("AF");
    const std::vector<std::string> method = {"method BondPV kind=price;", "  _value_ = 1;", "endmethod;"};
    ASSERT_EQ(writeCatalogueMethod(std::string(rs->working->libref, 8).c_str(),
                                   std::string(rs->working->name, static_cast<size_t>(rs->working->nameLen)).c_str(),
                                   "BondPV", 'P', method),
              0);
    NameValue bondPV = text("BondPV");
    RiskObjectHeader* m = rsktrn(rs, &bondPV);
    ASSERT_NE(m, nullptr);
    kit->changed(m);
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(regNames(), (std::vector<std::string>{"user@host:LIBA.A"})) << "the first save registers A";
    /* an option list of A's, kept as a member of its catalogue */
    SlList* list = nullptr;
    ASSERT_EQ(slnewl(&list), 0u);
    ASSERT_EQ(slinsc(list, 0, "DESK", -1, "rates", 5), 0u);
    ASSERT_EQ(slofile(SL_FILE_WRITE, "LIBA.A.DESKLIST.RISK32", -1, list, nullptr), 0u);
    sldel(list);

    /* A opened afresh: B inherited, every object of both loaded, timed under the debug switch */
    rssenvx(rs);
    newSession();
    std::vector<std::string> debug;
    rs->logLine = [](void* arg, const char* t, int64_t len) {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(t, static_cast<size_t>(len));
    };
    rs->logArg = &debug;
    rs->debug = 1;
    ASSERT_EQ(rssenvl(rs, &a, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    rs->debug = 0;
    rs->logLine = nullptr;
    EXPECT_EQ(chain(), (std::vector<std::string>{"_RISKCUR.A", "LIBB.B"}));
    EnvironmentRecord* b = rssenvs(rs, "LIBB    ", "B", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->useCount, 1);
    EXPECT_EQ(names(12), (std::vector<std::string>{"OWNVAR", "RATE", "SPREAD"}));
    EXPECT_EQ(names(RSK_TYPE_INSTRUMENT), (std::vector<std::string>{"BOND1", "BOND2", "OWNBOND", "_SYSCASH_"}));
    EXPECT_EQ(names(10), (std::vector<std::string>{"AF", "BF"}));
    EXPECT_EQ(catalogueMethodLines(rs, rs->permanent, "BondPV"), method);
    RiskObjectHeader* pv = rsktrn(rs, &bondPV);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(rssofiq(rs, pv), pv) << "the method is read from A's catalogue on first use";
    NameValue listName = text("DESKLIST");
    RiskObjectHeader* desk = rsksym(rs, rsp_get_rsksymtbl(rs, 33, 0), &listName);
    ASSERT_NE(desk, nullptr) << "the option list's member";
    EXPECT_EQ(desk->env, rs->working);
    EXPECT_EQ(desk->origin, RSK_ORIGIN_OWN);
    size_t timed = 0;
    for (const std::string& l : debug) timed += l.rfind("Debug note:", 0) == 0 && l.find("seconds") != std::string::npos;
    EXPECT_GE(timed, 4u);

    /* saved as C, which registers; every environment listed; A printed; C deleted with its registration */
    NameValue c = text("liba.C");
    ASSERT_EQ(rssensa(rs, &c, nullptr, 0), 0);
    EXPECT_EQ(regNames(), (std::vector<std::string>{"user@host:LIBA.A", "user@host:LIBA.C"}));
    ASSERT_EQ(rssenla(rs, 1), 0);
    const std::vector<std::string> all = listed();
    for (const char* e : {"Liba.a", "Liba.c", "Libb.b"})
        EXPECT_EQ(std::count(all.begin(), all.end(), std::string(e)), 1) << e;
    ASSERT_EQ(rssenvl(rs, &a, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    ASSERT_NE(rsktrn(rs, &bondPV), nullptr);
    s()->lines.clear();
    ASSERT_EQ(rssenvp(rs), 0);
    EXPECT_EQ(lineHits("the environment A in " + libA), 1u);
    EXPECT_EQ(lineHits("the environment B in " + libB), 1u);
    EXPECT_EQ(lineHits("variables: 3"), 1u);
    EXPECT_EQ(lineHits("instruments: 4"), 1u) << "the three types and the cash class";
    EXPECT_EQ(lineHits("methods: 1"), 1u);
    EXPECT_EQ(rssenvc(rs, &c, 0), 0);
    EXPECT_EQ(regNames(), (std::vector<std::string>{"user@host:LIBA.A"}));
    struct stat st {};
    EXPECT_NE(::stat((libA + "/c").c_str(), &st), 0) << "C's directory goes";

    /* B's variables and instruments imported into A, saved with it */
    NameValue src = text("libb.B");
    ASSERT_EQ(rssimp0(rs, &src), 0);
    EXPECT_EQ(rssimpv(rs, 1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(rssimpi(rs, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(rssimpx(rs), 0);
    ASSERT_EQ(rssenva(rs, 0), 0);
    rssenvx(rs);
    newSession();
    NameValue none{0, 0, nullptr};
    /* A alone, without what it inherits: the imported objects are its own now */
    ASSERT_EQ(rssenvo(rs, &a, nullptr, nullptr, RSSENV_INH_REPLACE, &none), 0);
    ASSERT_EQ(build_inherit_list(rs, rs->working, nullptr, nullptr), 0);
    ASSERT_EQ(rssofli(rs), 0);
    EXPECT_EQ(names(12), (std::vector<std::string>{"OWNVAR", "RATE", "SPREAD"}));
    /* every instrument type of B came along, its cash class too */
    EXPECT_EQ(names(RSK_TYPE_INSTRUMENT), (std::vector<std::string>{"BOND1", "BOND2", "OWNBOND", "_SYSCASH_"}));
}

}  // namespace
