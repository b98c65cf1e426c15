/*
** Test fixtures of the environment tests: a procedure step's supervisor
** state with its anchors bound, and a host risk session made by the test
** kit's builder, replaced by newSession() and released at the end; and the
** same with one environment open in a library of its own, reopened in a
** fresh risk session by fresh().
*/
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qovimage.h"
#include "riskkit.h"
#include "rskeds.h"
#include "support/zproc_test.h"

class RiskSessionTest : public ProcTest {
protected:
    std::unique_ptr<qovt::RiskKit> kit;   /* builder owning the session */
    RiskSession* rs = nullptr;            /* the current risk session */
    void SetUp() override {
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
        newSession();
    }
    void TearDown() override {
        kit.reset();
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    /* A fresh risk session in place of the current one. */
    void newSession() {
        kit = std::make_unique<qovt::RiskKit>(k.h);
        rs = kit->s;
    }
    /* A new private directory of that name under the step's work directory. */
    std::string dir(const std::string& name) {
        std::string d = work() + "/" + name;
        ::mkdir(d.c_str(), 0700);
        return d;
    }
};

/* An environment "risk" in the library libref names (a directory of the step's work directory). */
class RiskEnvTest : public RiskSessionTest {
protected:
    const char* libref;                   /* the environment's libref */
    std::string lib;                      /* its directory */
    EnvironmentRecord env{};              /* the open environment, the session's working one */
    explicit RiskEnvTest(const char* ref) : libref(ref) {}
    void SetUp() override {
        RiskSessionTest::SetUp();
        std::string lower(libref);
        for (char& c : lower) c = static_cast<char>(c | 0x20);
        lib = dir(lower);
        assign(libref, lib);
        fresh();
    }
    void TearDown() override {
        close();
        RiskSessionTest::TearDown();
    }
    void assign(const char* ref, const std::string& path) {
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", ref);
        ASSERT_GE(xhlasn2(lr, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), 0);
    }
    void close() {
        if (env.store != nullptr) rskedsClose(env.store);
        env.store = nullptr;
        if (rs != nullptr) rs->working = nullptr;
    }
    /* A fresh risk session with the environment open. */
    void fresh() {
        close();
        newSession();
        env = EnvironmentRecord{};
        rskEnvRecordInit(&env, libref, "risk", 4, nullptr, 0);
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        env.store = rskedsOpen(rs, lr, &env, nullptr, 0, 1);
        ASSERT_NE(env.store, nullptr);
        rs->working = &env;
    }
    RiskObjectHeader* object(int32_t type, int32_t li, const char* name) {
        RiskObjectHeader* o = kit->object(type, name);
        o->listIndex = li;
        o->env = &env;
        return o;
    }
    static NameValue nv(const char* t) { return NameValue{32, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)}; }
    void write(int32_t li, std::vector<RiskObjectHeader*> os) {
        KindTable* t = rskedsOpenDS(env.store, li, KT_WITH_CHILDREN);
        ASSERT_NE(t, nullptr);
        for (RiskObjectHeader* o : os) ASSERT_EQ(rskedsWriteDS(t, o), 0);
        rskedsCloseDS(t);
    }
    /* Every object of type loaded by header. */
    RiskSymTable* load(int32_t type) {
        RiskSymTable* t = rsp_get_rsksymtbl(rs, type, 0);
        EXPECT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, type, 1), 0);
        return t;
    }
    /* The object of that name, completed unless asked otherwise. */
    RiskObjectHeader* get(RiskSymTable* t, const char* name, bool complete = true) {
        NameValue n = nv(name);
        RiskObjectHeader* o = rsksym(rs, t, &n);
        if (o != nullptr && complete) {
            EXPECT_EQ(rssofiq(rs, o), o) << name;
        }
        return o;
    }
    static std::string text(const char* p, int64_t n) { return std::string(p, static_cast<size_t>(n)); }
};
