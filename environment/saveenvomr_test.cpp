/*
** Tests of registering environments with the metadata server through
** saves and deletes: when a save registers, what the registration holds,
** identities, and values with quotes and brackets removed exactly.
*/
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qov/rskpds.h"
#include "qov/vzq.h"
#include "risktest.h"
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

}  // namespace
