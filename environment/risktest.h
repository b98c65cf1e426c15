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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qovimage.h"
#include "riskkit.h"
#include "rskeds.h"
#include "rskmeth.h"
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
    /* Assign libref (up to 8 characters) to path. */
    void assignLib(const char* ref, const std::string& path) {
        char b[9];
        std::snprintf(b, sizeof b, "%-8s", ref);
        ASSERT_GE(xhlasn2(b, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), 0);
    }
    /* A counted text over t (kept by the caller). */
    static NameValue text(const char* t) {
        const int64_t n = static_cast<int64_t>(std::strlen(t));
        return NameValue{n, n, const_cast<char*>(t)};
    }
    /* A filter of the working environment, noted as a change of the session. */
    RiskObjectHeader* changedFilter(const char* name, const char* where = "x = 1") {
        RiskObjectHeader* o = kit->object(10, name);
        o->listIndex = 2;
        o->env = rs->working;
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        f->text = const_cast<char*>(where);
        f->textLen = static_cast<int32_t>(std::strlen(where));
        o->payload = f;
        kit->changed(o);
        rs->changed = 1;
        return o;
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
    void assign(const char* ref, const std::string& path) { assignLib(ref, path); }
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
    /* Rewrite every stored row of kind li through edit (the row and its length); stamps are kept as stored. */
    void patch(int32_t li, const std::function<void(uint8_t*)>& edit) {
        const RskKindInfo* k = rskedsGetDSInfo(li);
        std::vector<std::vector<uint8_t>> rows;
        KindTable* r = rskedsOpenDS(env.store, li, KT_READONLY);
        ASSERT_NE(r, nullptr);
        while (rskedsReadDS(r) == 0) rows.emplace_back(r->row, r->row + k->rowLength);
        rskedsCloseDS(r);
        rskedsCloseDS(rskedsOpenDS(env.store, li, KT_DELETE_ON_CLOSE));
        KindTable* w = rskedsOpenDS(env.store, li, 0);
        ASSERT_NE(w, nullptr);
        const auto wasCopying = rs->copyMode;
        rs->copyMode = 1;
        for (auto& row : rows) {
            edit(row.data());
            std::memcpy(w->row, row.data(), row.size());
            EXPECT_EQ(rskedsDefAdd(w, nullptr), 0);
        }
        rs->copyMode = wasCopying;
        rskedsCloseDS(w);
    }
    /* The stored rows of kind li as texts of width bytes at off, deleted rows as "D". */
    std::vector<std::string> column(int32_t li, int32_t off, int32_t width) {
        std::vector<std::string> out;
        KindTable* t = rskedsOpenDS(env.store, li, KT_READONLY);
        if (t == nullptr) return out;
        while (rskedsReadDS(t) == 0) {
            if (rskedsGetDSInfo(li)->child && t->row[72] == 'D') {
                out.push_back("D");
                continue;
            }
            std::string s(reinterpret_cast<const char*>(t->row + off), static_cast<size_t>(width));
            out.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
        }
        rskedsCloseDS(t);
        return out;
    }
    /* Call a load callback on the stored row of the object name of kind li, as a complete load would. */
    int32_t loadRow(int32_t li, RiskObjectHeader* o, RskLoadFn load) {
        KindTable* t = rskedsOpenDS(env.store, li, KT_READONLY | KT_KEY_INDEX | KT_WITH_CHILDREN);
        if (t == nullptr) return -100;
        int32_t rc = -101;
        while (rskedsReadDS(t) == 0)
            if (std::memcmp(t->row, o->name.text, static_cast<size_t>(o->name.length)) == 0) {
                rc = load(t, o, 0);
                break;
            }
        rskedsCloseDS(t);
        return rc;
    }
    /* A library of that libref in a new directory sub, known to the environment with its key; its path. */
    std::string keyedLibrary(const char* ref, const char* sub) {
        std::string out = work() + "/" + sub;
        ::mkdir(out.c_str(), 0700);
        assign(ref, out);
        EXPECT_EQ(rskpths2(rs, &env, ref, LIB_NAMED), 0);
        EXPECT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);
        return out;
    }
    bool logged(const std::string& what) {
        for (const qovs::LogLine& l : s()->lines)
            if (l.text.find(what) != std::string::npos) return true;
        return false;
    }
    static std::string text(const char* p, int64_t n) { return std::string(p, static_cast<size_t>(n)); }
};

/* o made a transition matrix whose definition the engine builds from an initialisation record (states: count NUL-ended names). */
inline RiskObjectHeader* transitionMatrix(RiskSession* rs, RiskObjectHeader* o, int32_t type, const char* table,
                                          const char* states, int32_t count) {
    EXPECT_EQ(rsktmxd(rs, &o->payload, &o->usn, nullptr, nullptr, type, count, o), 0);
    auto* m = static_cast<RiskTransMat*>(o->payload);
    NameValue tv{32, 4, const_cast<char*>("TIME")}, cdf{32, 6, const_cast<char*>("PROBNR")}, inv{32, 0, nullptr};
    NameValue tab{41, static_cast<int64_t>(std::strlen(table)), const_cast<char*>(table)};
    RiskIntervalName q{7, "QUARTER"};
    RiskTmxInit in{};
    in.name = &m->name;
    in.table = &tab;
    in.field = m->field;
    in.timeVariable = &tv;
    in.cdf = &cdf;
    in.inverseCdf = &inv;
    in.interval = &q;
    in.align = 'M';
    in.states = states;
    in.stateCount = count;
    in.continuous = 1;
    in.transitionFrom = 2;
    m->def = tmxinit(&rs->msgContext, rs, &in);
    EXPECT_NE(m->def, nullptr);
    return o;
}

/* Write a method of that kind and those source lines into the method catalogue libref.catalogue; 0 or a status. */
inline int32_t writeCatalogueMethod(const char* libref, const char* catalogue, const char* name, char kind,
                                    const std::vector<std::string>& lines) {
    RskMethodState* st = rskcompi(nullptr, nullptr, nullptr, nullptr, cmphact, 0, 0);
    if (st == nullptr) return 1;
    RskMethod* m = create_method(st, name, static_cast<int32_t>(std::strlen(name)), nullptr);
    int32_t rc = m != nullptr ? 0 : 1;
    RskSource src{};
    src.pool = st->pool;
    for (const std::string& l : lines) src.size += static_cast<int64_t>(l.size()) + 1;
    src.buffer = rc == 0 ? static_cast<char*>(st->pool->alloc(st->pool, static_cast<uint64_t>(src.size), 0)) : nullptr;
    if (src.buffer == nullptr) rc = 1;
    for (size_t i = 0; rc == 0 && i < lines.size(); ++i) {
        std::memcpy(src.buffer + src.used, lines[i].c_str(), lines[i].size() + 1);
        src.used += static_cast<int64_t>(lines[i].size()) + 1;
        ++src.lineCount;
    }
    if (rc == 0) rc = rskmLines(&src);
    void* handle = nullptr;
    char assignedRef[9] = "        ";
    int32_t assigned = 0;
    if (rc == 0) {
        m->kind = kind;
        rc = write_method(st->compiler, m, &handle, &src, libref, catalogue, assignedRef, &assigned);
    }
    rskmCloseHandle(handle);
    if (assigned) xhldas2(assignedRef);
    rskcompe(st->compiler);
    return rc;
}

/* The source lines of the method name as env's own method catalogue holds them (none: empty). */
inline std::vector<std::string> catalogueMethodLines(RiskSession* s, EnvironmentRecord* env, const char* name) {
    RiskObjectHeader o{};
    rsk_object_names(&o);
    rskname(s, &o.name, name, static_cast<int64_t>(std::strlen(name)));
    o.type = RSK_TYPE_METHOD;
    o.env = env;
    RiskMethod m{};
    o.payload = &m;
    std::vector<std::string> out;
    if (rsstrns(s, nullptr, nullptr, nullptr, nullptr, &o) == 0)
        for (int32_t i = 0; i < m.lineCount; ++i) out.emplace_back(m.lines[i].text, static_cast<size_t>(m.lines[i].length));
    return out;
}
